// Replays saved fuzz inputs without libFuzzer: every file named on the
// command line, and every file inside each directory named, goes through the
// same checks as during fuzzing. A broken check aborts with its reason.
// Plain C file calls only, which every platform the converter is built for
// has, WASI among them (its C++ library has no std::filesystem).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The files in `folder`, in name order, those whose names start with a dot
// left out.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string path = folder + "/" + entry->d_name;
      if (entry->d_name[0] != '.' && !IsDirectory(path)) {
        files.push_back(path);
      }
    }
    closedir(listing);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ReplayFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    // Off the stack, which is 64 KiB in all under WASI.
    std::vector<uint8_t> chunk(65536);
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
      bytes.insert(bytes.end(), chunk.begin(),
                   chunk.begin() + static_cast<ptrdiff_t>(got));
    }
    std::fclose(in);
  }
  std::printf("replaying %s\n", path.c_str());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char* argv[]) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string root = argv[i];
    const std::vector<std::string> files =
        IsDirectory(root) ? ListFiles(root) : std::vector<std::string>{root};
    for (const std::string& file : files) {
      ReplayFile(file);
      ++replayed;
    }
  }
  std::printf("%d inputs replayed, every check held\n", replayed);
  return replayed > 0 ? 0 : 1;
}
