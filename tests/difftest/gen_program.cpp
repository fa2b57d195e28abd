// Whole programs: the control structures that hold the items, the random
// walk that places them, and the rendering as assembly source.
#include "gen_generator.h"

namespace difftest_gen {

namespace {

constexpr int LINK_REGS[] = {1, 5};        // the two link registers of calls
constexpr int SP = 2;                      // differs between the emulators at entry
constexpr int MAX_PAGE_EDGES = 2;          // each costs up to 8 KiB of padding
constexpr int PAGE = 4096;
const int WALK_STEPS[] = {4, -4, 8, 1, 2, -2, 4};

}  // namespace

difftest_item generator::group_of(int max_items) {
    difftest_item group;
    group.unwrappable = true;
    group.children = block(max_items);
    return group;
}

std::vector<difftest_item> generator::block(int max_items) {
    std::vector<difftest_item> items;
    nesting++;
    for (int n = r.range(1, max_items); n > 0 && budget > 0; n--) items.push_back(any());
    nesting--;
    return items;
}

difftest_item generator::fixed(std::vector<std::string> text) {
    difftest_item item = lines(std::move(text));
    item.removable = false;
    return item;
}

// A forward branch over a few items.
difftest_item generator::if_then() {
    std::string end = label();
    difftest_item item;
    if (r.chance(25)) {  // operands known at translation time: the branch folds
        int a = xdest(), b = xdest();
        item.head = {li(a, value()), li(b, r.chance(50) ? value() : 0), branch(end, a, b)};
    } else if (r.chance(20)) {  // a step and a test against zero, as at the end of a counted loop
        int a = xdest();
        item.head = {format("addi x%d, x%d, %d", a, xsrc(), imm12()), format("bnez x%d, %s", a, end.c_str())};
    } else {
        item.head = {branch(end)};
    }
    item.children = block(5);
    item.tail = {end + ":"};
    item.unwrappable = true;
    return item;
}

difftest_item generator::if_else() {
    std::string other = label(), end = label();
    difftest_item item;
    item.head = {branch(other)};
    item.children.push_back(group_of(4));
    item.children.push_back(fixed({"j " + end, other + ":"}));
    item.children.push_back(group_of(4));
    item.tail = {end + ":"};
    return item;
}

// A counted loop; the counter is reserved inside. A walking loop also
// advances x28 once per iteration through the data area.
difftest_item generator::loop() {
    int counter = LOOP_REGS[loop_depth];
    int count = loop_depth == 0 ? r.range(1, 8) : r.range(1, 4);
    // A few long loops run for several slices of the step loop.
    bool long_running = loop_depth == 0 && r.chance(8);
    if (long_running) count = r.range(300, 2500);
    std::string top = label(), end = label();
    bool walk = loop_depth == 0 && !long_running && r.chance(40);
    difftest_item item;
    int step = r.pick(WALK_STEPS);
    if (walk) item.head.push_back(format("addi x%d, x%d, %d", REG_WALK, REG_DATA, r.range(-1400, 1300) & ~3));
    int variant = int(r.below(6));
    item.head.push_back(li(counter, variant == 2 ? uint32_t(-count) : uint32_t(count)));
    item.head.push_back(top + ":");
    if (variant == 4) item.head.push_back(format("beqz x%d, %s", counter, end.c_str()));

    uint32_t saved = reserved;
    reserved |= 1u << counter;
    loop_depth++;
    loop_ends.push_back(end);
    item.children = block(loop_depth == 1 ? 7 : 4);
    if (walk) {
        size_t at = r.below(uint32_t(item.children.size() + 1));
        item.children.insert(item.children.begin() + long(at), walk_step(step));
    }
    loop_ends.pop_back();
    loop_depth--;
    reserved = saved;

    switch (variant) {
    case 0: item.tail = {format("addi x%d, x%d, -1", counter, counter), format("bnez x%d, %s", counter, top.c_str())}; break;
    case 1: item.tail = {format("addi x%d, x%d, -1", counter, counter), format("bgtz x%d, %s", counter, top.c_str())}; break;
    case 2: item.tail = {format("addi x%d, x%d, 1", counter, counter), format("bltz x%d, %s", counter, top.c_str())}; break;
    case 3:
        item.tail = {format("addi x%d, x%d, -1", counter, counter), format("beqz x%d, %s", counter, end.c_str()),
                     "j " + top};
        break;
    case 4: item.tail = {format("addi x%d, x%d, -1", counter, counter), "j " + top}; break;
    default:
        item.tail = {format("addi x%d, x%d, -1", counter, counter), format("bltu x0, x%d, %s", counter, top.c_str())};
        break;
    }
    item.tail.push_back(end + ":");
    return item;
}

// One access through x28 followed by its advance (at most 16 bytes away
// from where x28 points, which moves at most 8 x 8 bytes in a loop).
difftest_item generator::walk_step(int step) {
    int offset = r.range(-4, 4) * 4;
    std::string access;
    switch (r.below(4)) {
    case 0:
    case 1: access = format("lw x%d, %d(x%d)", xdest_or_zero(), offset, REG_WALK); break;
    case 2: access = format("sw x%d, %d(x%d)", xsrc(), offset, REG_WALK); break;
    default:
        access = options.float_ops ? format("flw f%d, %d(x%d)", freg(), offset, REG_WALK)
                                   : format("lbu x%d, %d(x%d)", xdest(), offset, REG_WALK);
        break;
    }
    return lines({access, format("addi x%d, x%d, %d", REG_WALK, REG_WALK, step)});
}

difftest_item generator::loop_break() {
    std::string target = loop_ends[r.below(uint32_t(loop_ends.size()))];
    return lines({branch(target)});
}

difftest_item generator::call() {
    int function = int(r.below(uint32_t(function_links.size())));
    int link = function_links[size_t(function)];
    std::string name = format("difftest_fn%d", function);
    switch (r.below(5)) {
    case 0:
    case 1: return lines({format("jal x%d, %s", link, name.c_str())});
    case 2: {
        std::string here = label();
        int reg = r.chance(30) ? link : xdest();
        return lines({here + ":", format("auipc x%d, %%pcrel_hi(%s)", reg, name.c_str()),
                      format("jalr x%d, %%pcrel_lo(%s)(x%d)", link, here.c_str(), reg)});
    }
    case 3: {  // an odd target: jalr clears bit 0
        int reg = r.chance(30) ? link : xdest();
        return lines({format("la x%d, %s+1", reg, name.c_str()), format("jalr x%d, 0(x%d)", link, reg)});
    }
    default: {
        int reg = r.chance(30) ? link : xdest();
        return lines({format("la x%d, %s-8", reg, name.c_str()), format("jalr x%d, 8(x%d)", link, reg)});
    }
    }
}

// An indirect jump to one of four cases picked by a register (the loop
// counter inside loops, so that the jump meets several targets). Cases
// 64 bytes apart share a slot of the jump's target cache.
difftest_item generator::jump_table() {
    int index = loop_depth > 0 ? LOOP_REGS[loop_depth - 1] : xsrc();
    int offset = xdest(), base = xdest();
    while (base == offset) base = xdest();
    bool spread = r.chance(50);
    std::string table = label(), end = label();
    difftest_item item = lines({format("andi x%d, x%d, 3", offset, index),
                                format("slli x%d, x%d, %d", offset, offset, spread ? 6 : 3),
                                format("la x%d, %s", base, table.c_str()),
                                format("add x%d, x%d, x%d", base, base, offset),
                                format("jalr x%d, 0(x%d)", r.chance(70) ? 0 : xdest(), base)});
    if (spread) item.head.push_back(".balign 64");
    item.head.push_back(table + ":");
    for (int i = 0; i < 4; i++) {
        item.head.push_back(word());
        item.head.push_back("j " + end);
        if (spread) item.head.push_back(".balign 64");
    }
    item.head.push_back(end + ":");
    return item;
}

// Two pieces run in the opposite order of their addresses.
difftest_item generator::backward() {
    std::string first = label(), second = label(), end = label();
    difftest_item item;
    item.head = {"j " + second, first + ":"};
    item.children.push_back(group_of(3));
    item.children.push_back(fixed({"j " + end, second + ":"}));
    item.children.push_back(group_of(3));
    item.tail = {"j " + first, end + ":"};
    return item;
}

// Code rewritten while it runs: a slot called once, overwritten with the
// word of another instruction, made visible by fence.i, called again.
difftest_item generator::patch() {
    int link = xdest(), address = xdest(), word_reg = xdest();
    while (word_reg == address) word_reg = xdest();
    std::string slot = label(), replacement = label(), after = label();
    uint32_t saved = reserved;
    reserved |= 1u << link;
    std::string before = word(), later = word();
    reserved = saved;
    return lines({"j " + after, slot + ":", before, format("jalr x0, 0(x%d)", link), replacement + ":", later,
                  after + ":", format("jal x%d, %s", link, slot.c_str()),
                  format("la x%d, %s", address, replacement.c_str()),
                  format("lw x%d, 0(x%d)", word_reg, address), format("la x%d, %s", address, slot.c_str()),
                  format("sw x%d, 0(x%d)", word_reg, address), "fence.i",
                  format("jal x%d, %s", link, slot.c_str())});
}

// More tiny blocks than the block map holds before it is cleared: jumps
// and branches to the next instruction, some after an addi.
difftest_item generator::block_flood() {
    floods++;
    difftest_item item;
    for (int n = r.range(850, 1100); n > 0; n--) {
        std::string next = label();
        switch (r.below(3)) {
        case 0: item.head.push_back("j " + next); break;
        case 1: item.head.push_back(branch(next)); break;
        default:
            item.head.push_back(format("addi x%d, x%d, %d", xdest(), xsrc(), imm12()));
            item.head.push_back("j " + next);
            break;
        }
        item.head.push_back(next + ":");
    }
    return item;
}

// Code placed to cross a 4 KiB page edge a few words in.
difftest_item generator::page_edge() {
    page_edges++;
    std::string start = label();
    difftest_item item;
    item.head = {"j " + start, format(".balign %d, 0", PAGE), format(".skip %d, 0", PAGE - 4 * r.range(1, 6)),
                 start + ":"};
    item.children.push_back(r.chance(60) ? run() : group_of(6));
    item.unwrappable = true;
    return item;
}

// Any item for the current place.
difftest_item generator::any() {
    budget--;
    for (;;) {
        int pick = r.range(0, 99);
        if (pick < 45) return lines({word()});
        if (pick < 65) return pattern();
        if (pick < 72) return run();
        if (pick < 78) return if_then();
        if (pick < 81) return if_else();
        if (pick < 86) {
            if (loop_depth < MAX_LOOP_DEPTH && !in_function) return loop();
        } else if (pick < 89) {
            if (!loop_ends.empty()) return loop_break();
        } else if (pick < 93) {
            if (!function_links.empty() && !in_function) return call();
        } else if (pick < 94) {
            return jump_table();
        } else if (pick < 95) {
            return patch();
        } else if (pick < 97) {
            return backward();
        } else if (pick < 99) {
            if (nesting == 0 && !in_function && page_edges < MAX_PAGE_EDGES) return page_edge();
        } else if (nesting == 0 && !in_function && floods == 0) {
            return block_flood();
        }
    }
}

}  // namespace difftest_gen

using namespace difftest_gen;

difftest_program difftest_generate(uint64_t seed, const difftest_options &options) {
    generator g;
    g.r.state = seed;
    g.options = options;
    difftest_program program;
    program.seed = seed;

    for (int i = 0; i < DIFFTEST_DATA_WORDS; i++)
        program.data.push_back(g.r.chance(30) ? g.float_bits() : g.r.chance(50) ? g.value() : uint32_t(g.r.next()));

    int functions = g.r.range(0, 3);
    for (int i = 0; i < functions; i++) g.function_links.push_back(g.r.pick(LINK_REGS));

    g.budget = options.size;
    while (g.budget > 0) program.body.push_back(g.any());

    g.in_function = true;
    for (int i = 0; i < functions; i++) {
        int link = g.function_links[size_t(i)];
        g.reserved = STRUCTURE_REGS | 1u << link;
        g.budget = options.size / 8 + 1;
        difftest_item function;
        function.removable = false;
        function.head = {format("difftest_fn%d:", i)};
        function.children = g.block(10);
        function.tail = {format("jalr x0, 0(x%d)", link)};
        program.functions.push_back(function);
    }

    // Set-up: the data pointer, then float registers and fcsr through x6,
    // then every integer register (x6 included). The stack pointer differs
    // between the emulators, so its initial value is never left to them.
    g.reserved = STRUCTURE_REGS;
    program.setup.push_back(
        g.fixed({format("la x%d, difftest_data+%d", REG_DATA, DATA_HALF)}));
    if (options.float_ops) {
        for (int f = 0; f < 32; f++)
            program.setup.push_back(lines({li(6, g.float_bits()), format("fmv.w.x f%d, x6", f)}));
        program.setup.push_back(lines({li(6, g.fcsr_value()), "csrrw x0, fcsr, x6"}));
    }
    for (int x = 1; x < REG_DATA; x++) {
        difftest_item init = lines({li(x, g.value())});
        init.removable = x != SP;
        program.setup.push_back(init);
    }
    return program;
}

namespace {

void render_items(const std::vector<difftest_item> &items, std::string *out);

void render_line(const std::string &line, std::string *out) {
    bool is_label = !line.empty() && line.back() == ':';
    out->append(is_label ? "" : "    ").append(line).push_back('\n');
}

void render_item(const difftest_item &item, std::string *out) {
    for (const std::string &line : item.head) render_line(line, out);
    render_items(item.children, out);
    for (const std::string &line : item.tail) render_line(line, out);
}

void render_items(const std::vector<difftest_item> &items, std::string *out) {
    for (const difftest_item &item : items) render_item(item, out);
}

size_t count_lines(const std::vector<difftest_item> &items) {
    size_t n = 0;
    for (const difftest_item &item : items) n += item.head.size() + count_lines(item.children) + item.tail.size();
    return n;
}

}  // namespace

std::string difftest_render(const difftest_program &program) {
    std::string out = format("# generated program, seed %llu\n", (unsigned long long)program.seed);
    out += "    .option norvc\n"
           "    .section .text.program, \"ax\"\n"
           "    .globl _start\n"
           "_start:\n";
    render_items(program.setup, &out);
    out += "# body\n";
    render_items(program.body, &out);
    out += "    j difftest_dump\n";
    render_items(program.functions, &out);
    out += "    .section .data.area, \"aw\"\n"
           "    .globl difftest_data\n"
           "difftest_data:\n";
    for (size_t i = 0; i < program.data.size(); i += 8) {
        out += "    .word ";
        for (size_t j = i; j < i + 8 && j < program.data.size(); j++)
            out += format(j == i ? "0x%08x" : ", 0x%08x", program.data[j]);
        out += "\n";
    }
    return out;
}

size_t difftest_line_count(const difftest_program &program) {
    return count_lines(program.setup) + count_lines(program.body) + count_lines(program.functions);
}
