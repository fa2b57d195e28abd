// The disassembler against the GNU objdump (-M no-aliases) on the same words:
// every form the assembler writes, and every CSR number.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "decode.h"
#include "disasm.h"
#include "objdump.h"
#include "test_files.h"

namespace {

std::vector<uint32_t> words_in(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint32_t> words;
    uint32_t w;
    while (in.read(reinterpret_cast<char *>(&w), sizeof w)) words.push_back(w);
    return words;
}

std::string disassembled(uint32_t word, uint32_t pc) {
    ir_record ir{};
    if (!decode_insn(&ir, word)) return "(refused)";
    char text[96];
    disasm_record(&ir, pc, text, sizeof text);
    return text;
}

// Each word at vma + 4 i disassembled by both.
void expect_words_print_as_objdump(const std::vector<uint32_t> &words, uint32_t vma) {
    temp_dir dir;
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    const objdump_listing listing = objdump_raw(dir.write("words.bin", bytes), vma);
    ASSERT_EQ(listing.text.size(), words.size());
    for (size_t i = 0; i < words.size(); i++) {
        const uint32_t pc = vma + uint32_t(i) * 4;
        const std::string theirs = listing.text.at(pc);
        const std::string ours = disassembled(words[i], pc);
        EXPECT_TRUE(disasm_matches_objdump(ours, theirs))
            << std::hex << "word " << words[i] << " at " << pc << ": ours \"" << ours << "\", objdump \"" << theirs
            << "\"";
    }
}

}  // namespace

TEST(Disasm, AssembledFormsPrintAsObjdumpPrintsThem) {
#if !defined(DECODE_CASES_BINARY) || !defined(VELTRIN_OBJDUMP)
    GTEST_SKIP() << "riscv64-unknown-elf binutils not found";
#else
    // The case file is linked at this address, so branch targets agree.
    expect_words_print_as_objdump(words_in(DECODE_CASES_BINARY), 0x200000);
#endif
}

TEST(Disasm, EveryCsrNumberIsNamedAsObjdumpNamesIt) {
#ifndef VELTRIN_OBJDUMP
    GTEST_SKIP() << "riscv64-unknown-elf-objdump not found";
#else
    std::vector<uint32_t> words;
    for (uint32_t csr = 0; csr <= 0xFFF; csr++) {
        words.push_back(csr << 20 | 2 << 12 | 10 << 7 | 0x73);       // csrrs a0, csr, zero
        words.push_back(csr << 20 | 7 << 12 | 11 << 7 | 0x73);  // csrrci a1, csr, 0
    }
    expect_words_print_as_objdump(words, 0);
#endif
}

TEST(Disasm, EveryDecodedKindHasAMnemonic) {
    for (size_t op = 0; op < INSN_KIND_COUNT; op++) {
        const bool decoded = op < INSN_RESERVED_98;
        EXPECT_EQ(disasm_table[op].mnemonic != nullptr, decoded) << insn_names[op];
    }
}

TEST(Disasm, TextIsCutAtTheBufferEnd) {
    ir_record ir{};
    ASSERT_TRUE(decode_insn(&ir, 0x7fff8067));  // jalr zero,2047(t6)
    char text[8];
    EXPECT_EQ(disasm_record(&ir, 0, text, sizeof text), 7u);
    EXPECT_STREQ(text, "jalr ze");
}
