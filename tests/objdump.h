// The GNU objdump's view of RISC-V code, the oracle of the disassembler and
// the trace: `-d -M no-aliases` lines by address and the labels of the code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

struct objdump_listing {
    std::map<uint32_t, std::string> text;      // "mnemonic operands" by address, comments and targets' labels cut
    std::map<std::string, uint32_t> labels;    // every label of the code by name
};

// "mnemonic operands" of one objdump line's last two fields.
inline std::string objdump_text(const std::string &mnemonic, std::string operands) {
    for (const char *cut : {" #", " <"})
        if (size_t at = operands.find(cut); at != std::string::npos) operands.erase(at);
    return operands.empty() ? mnemonic : mnemonic + " " + operands;
}

inline objdump_listing objdump_parse(const std::string &out) {
    objdump_listing listing;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        if (fields.size() >= 3 && !fields[0].empty() && fields[0].back() == ':') {
            const uint32_t addr = uint32_t(std::stoul(fields[0], nullptr, 16));
            listing.text[addr] = objdump_text(fields[2], fields.size() > 3 ? fields[3] : "");
        } else if (size_t open = line.find(" <"); open != std::string::npos && line.size() > 2 &&
                                                   line.compare(line.size() - 2, 2, ">:") == 0) {
            listing.labels[line.substr(open + 2, line.size() - open - 4)] = uint32_t(std::stoul(line, nullptr, 16));
        }
    }
    return listing;
}

// objdump -d -M no-aliases of an ELF program, or of raw words placed at vma.
inline objdump_listing objdump_program(const std::string &path) {
    process_result r = run_process({VELTRIN_OBJDUMP, "-d", "-M", "no-aliases", path});
    return objdump_parse(r.out);
}

inline objdump_listing objdump_raw(const std::string &path, uint32_t vma) {
    char adjust[32];
    std::snprintf(adjust, sizeof adjust, "--adjust-vma=0x%x", vma);
    process_result r =
        run_process({VELTRIN_OBJDUMP, "-D", "-b", "binary", "-m", "riscv:rv32", "-M", "no-aliases", adjust, path});
    objdump_listing listing = objdump_parse(r.out);
    // Without symbols objdump writes branch and jump targets with 0x, as it
    // does not in a program's listing.
    for (auto &[addr, text] : listing.text)
        if (text[0] == 'b' || text.rfind("jal ", 0) == 0)
            if (size_t at = text.rfind(",0x"); at != std::string::npos) text.erase(at + 1, 2);
    return listing;
}

// Whether the disassembler's text for an instruction stands for objdump's:
// equal, except where the decoder keeps less than the word holds. An
// instruction that only writes x0 is decoded as nop; fence keeps no
// predecessor and successor sets, the atomics no ordering bits.
inline bool disasm_matches_objdump(const std::string &ours, const std::string &theirs) {
    if (ours == theirs) return true;
    if (ours == "nop") {
        const size_t space = theirs.find(' ');
        return space != std::string::npos && theirs.compare(space + 1, 5, "zero,") == 0;
    }
    if (ours == "fence") return theirs.rfind("fence ", 0) == 0;
    std::string plain = theirs;
    for (const char *order : {".aqrl", ".aq", ".rl"})
        if (size_t at = plain.find(order); at != std::string::npos && plain.find(' ') > at) {
            plain.erase(at, std::strlen(order));
            break;
        }
    return ours == plain;
}
