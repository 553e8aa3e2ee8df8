// Every refusal, from a regular file and from a pipe: one message, an
// output left as it was (it holds an earlier picture's bytes), an input left
// as it was, and exit status 0, since only the argument count sets the
// status. Only a pipe that ends early is found out once the output has been
// emptied for the pixels, and leaves it empty. The table holds
// ordinary refusals and headers built to break a careless reader: extreme
// dimensions, offsets and sizes that overflow 32-bit arithmetic or point
// outside the file, and files too short to hold a header.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "refusal_cases.h"
#include "test_support.h"

namespace {

std::string CaseName(const ::testing::TestParamInfo<RefusalCase>& info) {
  return info.param.name;
}

class RefusalTest
    : public ScratchDirTest<::testing::TestWithParam<RefusalCase>> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    WriteFile(Path("out.raw"), kEarlierPicture);
  }

  void ExpectRefused(const ToolRun& run, const std::string& input_path,
                     const Bytes& output_left) {
    EXPECT_TRUE(
        Printed(run, Echo(input_path, Path("out.raw")) + GetParam().message));
    EXPECT_TRUE(FileExists(Path("out.raw")));
    EXPECT_EQ(ReadFile(Path("out.raw")), output_left);
  }

  const Bytes kEarlierPicture = Bytes(64, 0x5A);
};

TEST_P(RefusalTest, FromAFileBeforeAnyPixelIsWritten) {
  WriteFile(Path("in.bmp"), GetParam().file);
  // Any output block the tool began to write would overrun this limit and
  // end the run with the write failure, not the expected refusal (POSIX).
  ToolOptions options;
  options.file_size_limit = 4096;
  const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw")}, options);
  ExpectRefused(run, Path("in.bmp"), kEarlierPicture);
  EXPECT_EQ(ReadFile(Path("in.bmp")), GetParam().file);
}

#ifndef _WIN32
TEST_P(RefusalTest, FromAPipe) {
  if (kToolIsWasi) {
    GTEST_SKIP() << kWasiOpensNoPipeByName;
  }
  const ToolRun run =
      RunToolOnPipe({"/dev/stdin", Path("out.raw")}, GetParam().file);
  ExpectRefused(run, "/dev/stdin",
                GetParam().message == kTruncated ? Bytes{} : kEarlierPicture);
}
#endif  // _WIN32

INSTANTIATE_TEST_SUITE_P(Headers, RefusalTest,
                         ::testing::ValuesIn(RefusalCases()), CaseName);

}  // namespace
