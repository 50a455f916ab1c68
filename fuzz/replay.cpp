// Runs every input of a fuzz target's corpus through its entry point once, as a test of the
// ordinary build: the inputs the fuzzer kept, among them every finding that was fixed, must still
// pass without a crash, a sanitizer report or another exception type. The corpus folder is
// KAORVALIS_FUZZ_CORPUS.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> corpus()
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KAORVALIS_FUZZ_CORPUS, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A test name of letters, digits and underscores, as GoogleTest wants them.
std::string testName(const testing::TestParamInfo<std::filesystem::path>& info)
{
    std::string name = info.param.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
    return name;
}

class Replay : public testing::TestWithParam<std::filesystem::path>
{
};

TEST_P(Replay, InputPasses)
{
    std::ifstream file(GetParam(), std::ios::binary);
    ASSERT_TRUE(file) << GetParam();
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, testing::ValuesIn(corpus()), testName);

TEST(ReplayCorpus, IsNotEmpty)
{
    EXPECT_FALSE(corpus().empty()) << "no inputs in " << KAORVALIS_FUZZ_CORPUS;
}

} // namespace
