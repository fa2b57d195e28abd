// The guide for guest programs shows the template's program as it is.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened reads as an empty string, so a missing guide fails the search for
// the marker.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(GuestGuide, ListsTheTemplateProgramAsItIs) {
    const std::string guide = read_text(VELTRIN_SOURCE_DIR "/docs/guests.md");
    const std::string marker = "<!-- guest/template/main.c -->\n```c\n";
    size_t start = guide.find(marker);
    ASSERT_NE(start, std::string::npos) << "the guide has no listing of guest/template/main.c";
    start += marker.size();
    // The newline before the closing fence stays in the listing, so the program file must end with
    // one as well.
    size_t end = guide.find("```\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(guide.substr(start, end - start), read_text(VELTRIN_SOURCE_DIR "/guest/template/main.c"));
}
