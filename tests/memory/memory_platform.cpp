// The platform layer over files held in memory (memory_files.h), linked in
// place of the system's one.
#include <algorithm>
#include <cstring>
#include <map>

#include "memory_files.h"

namespace {

// One open handle: the file it names and, for a regular file or block device, where this handle
// stands. Pipes keep their place in the file instead, so every handle on a pipe shares it.
struct OpenFile {
  std::shared_ptr<MemoryFile> file;
  size_t position = 0;  // where a regular file stands for this handle
};

// Every path maps to a shared MemoryFile, so a linked path and its target are one object. Handles
// count up from 3 and are not reused until ClearMemoryFiles, so a closed handle stays closed.
struct Files {
  std::map<std::string, std::shared_ptr<MemoryFile>> by_path;
  std::map<FileHandle, OpenFile> open;
  FileHandle next_handle = 3;
  uint64_t next_index = 1;
  std::string standard_output;
  bool guarded = false;
};

// Built on first use; ClearMemoryFiles resets it by assigning a fresh Files.
Files& TheFiles() {
  static Files files;
  return files;
}

// Null for a handle that is not open, such as one already closed. Each caller turns that into a
// failure.
OpenFile* Find(FileHandle handle) {
  auto found = TheFiles().open.find(handle);
  return found == TheFiles().open.end() ? nullptr : &found->second;
}

// Each open gets a new handle at position 0, even for a file that is already open, so two handles
// on one regular file move apart over the same bytes.
FileHandle Open(const std::shared_ptr<MemoryFile>& file) {
  Files& files = TheFiles();
  const FileHandle handle = files.next_handle++;
  files.open[handle] = OpenFile{file, 0};
  return handle;
}

void Describe(const MemoryFile& file, FileStatus* status) {
  status->kind = file.kind;
  status->size =
      file.kind == FileKind::kRegular || file.kind == FileKind::kBlockDevice
          ? file.bytes.size()
          : 0;
  // The volume is always 1, so two paths report the same volume and index exactly when they name
  // one MemoryFile, as LinkMemoryFile arranges. Kinds other than regular and block device report
  // size 0.
  status->volume = 1;
  status->index = file.index;
}

bool CanSeek(const MemoryFile& file) {
  return file.kind == FileKind::kRegular || file.kind == FileKind::kBlockDevice;
}

// What is left of a budget of bytes (`*budget`, -1 for none) for a transfer
// of `size`; -1 once it is spent.
int64_t Allow(int64_t* budget, size_t size) {
  // With a budget of 5, asking for 3 gives 3 and leaves 2, the next 3 gives 2 and leaves 0, and
  // any later call gives -1. A zero-size request with budget left gives 0.
  if (*budget < 0) {
    return static_cast<int64_t>(size);
  }
  if (*budget == 0) {
    return -1;
  }
  const int64_t allowed =
      std::min<int64_t>(*budget, static_cast<int64_t>(size));
  *budget -= allowed;
  return allowed;
}

}  // namespace

std::shared_ptr<MemoryFile> AddMemoryFile(const std::string& path,
                                          MemoryFile file) {
  Files& files = TheFiles();
  // Any file already at `path` is replaced there, but handles still open on it keep it alive.
  file.index = files.next_index++;
  auto added = std::make_shared<MemoryFile>(std::move(file));
  files.by_path[path] = added;
  return added;
}

void LinkMemoryFile(const std::string& link, const std::string& path) {
  // Linking to a path with no file stores null, so `link` then looks missing too.
  TheFiles().by_path[link] = FindMemoryFile(path);
}

std::shared_ptr<MemoryFile> FindMemoryFile(const std::string& path) {
  const auto found = TheFiles().by_path.find(path);
  return found == TheFiles().by_path.end() ? nullptr : found->second;
}

void SetMemoryStandardOutput(const std::string& path) {
  TheFiles().standard_output = path;
}

void ClearMemoryFiles() { TheFiles() = Files{}; }

int CountOpenMemoryFiles() { return static_cast<int>(TheFiles().open.size()); }

bool IsMemoryOutputGuarded() { return TheFiles().guarded; }

// --- platform.h

void PrepareProcess(int* /*argc*/, char*** /*argv*/) {}

FileHandle OpenInputFile(const char* path) {
  const std::shared_ptr<MemoryFile> file = FindMemoryFile(path);
  // A read-only file still opens here, since only writing is refused for it.
  return file == nullptr || file->refuses_open ? kNoFile : Open(file);
}

FileHandle OpenOutputFile(const char* path) {
  // A missing output is created empty and regular, as an open with create would do. A new file has
  // no faults armed, so it then opens.
  std::shared_ptr<MemoryFile> file = FindMemoryFile(path);
  if (file == nullptr) {
    file = AddMemoryFile(path);
  }
  if (file->refuses_open || file->read_only ||
      file->kind == FileKind::kDirectory) {
    return kNoFile;
  }
  return Open(file);
}

bool GetFileStatus(FileHandle handle, FileStatus* status) {
  const OpenFile* open = Find(handle);
  if (open == nullptr) {
    return false;
  }
  Describe(*open->file, status);
  return true;
}

bool GetPathStatus(const char* path, FileStatus* status) {
  const std::shared_ptr<MemoryFile> file = FindMemoryFile(path);
  if (file == nullptr) {
    return false;
  }
  Describe(*file, status);
  return true;
}

bool GetStandardOutputStatus(FileStatus* status) {
  // With no path set, standard output is a terminal with size, volume and index all 0.
  if (TheFiles().standard_output.empty()) {
    *status = FileStatus{FileKind::kCharacterDevice, 0, 0, 0};
    return true;
  }
  return GetPathStatus(TheFiles().standard_output.c_str(), status);
}

int64_t ReadSome(FileHandle handle, uint8_t* data, size_t size,
                 int64_t offset) {
  OpenFile* open = Find(handle);
  if (open == nullptr) {
    return -1;
  }
  MemoryFile& file = *open->file;
  // Positioned reads are allowed only on seekable files, and they leave the handle's position
  // where it was.
  if (offset != kWhereItStands && !CanSeek(file)) {
    return -1;
  }
  size_t* position = CanSeek(file) ? &open->position : &file.read_position;
  const size_t from =
      offset == kWhereItStands ? *position : static_cast<size_t>(offset);
  if (file.most_per_read != 0) {
    size = std::min(size, file.most_per_read);
  }
  // Example: with 10 bytes, reading from 8 and asking for 5 gives 2. Reading at the end gives 0,
  // or -1 once a read budget is spent.
  size =
      from < file.bytes.size() ? std::min(size, file.bytes.size() - from) : 0;
  const int64_t allowed = Allow(&file.readable, size);
  if (allowed < 0) {
    return -1;
  }
  std::copy_n(file.bytes.begin() + static_cast<ptrdiff_t>(from), allowed, data);
  if (offset == kWhereItStands) {
    *position = from + static_cast<size_t>(allowed);
  }
  return allowed;
}

void AdviseWillRead(FileHandle /*file*/, uint64_t /*offset*/,
                    uint64_t /*size*/) {}

int64_t WriteSome(FileHandle handle, const WritePiece* pieces, int count,
                  int64_t offset) {
  OpenFile* open = Find(handle);
  if (open == nullptr) {
    return -1;
  }
  MemoryFile& file = *open->file;
  // Counted even when the write then fails.
  ++file.writes;
  if (offset != kWhereItStands && !CanSeek(file)) {
    return -1;
  }
  size_t size = 0;
  for (int i = 0; i < count; ++i) {
    size += pieces[i].size;
  }
  if (file.most_per_write != 0) {
    // A cap can end the write inside a piece. Pieces of 4 and 4 with a cap of 6 write all of the
    // first, 2 of the second, and return 6, so the caller must write the rest.
    size = std::min(size, file.most_per_write);
  }
  const int64_t allowed = Allow(&file.writable, size);
  if (allowed < 0) {
    return -1;
  }
  size_t at =
      offset == kWhereItStands ? open->position : static_cast<size_t>(offset);
  if (!CanSeek(file)) {
    at = file.bytes.size();  // a pipe takes everything at its end
  }
  size_t left = static_cast<size_t>(allowed);
  for (int i = 0; i < count && left > 0; ++i) {
    const size_t part = std::min(left, pieces[i].size);
    // Writing past the end zero-fills the gap.
    if (file.bytes.size() < at + part) {
      file.bytes.resize(at + part);
    }
    std::memcpy(file.bytes.data() + at, pieces[i].data, part);
    at += part;
    left -= part;
  }
  if (offset == kWhereItStands) {
    open->position = at;
  }
  // Runs before returning, so a test can change the file between this write and the next.
  if (file.after_write) {
    file.after_write(file);
  }
  return allowed;
}

bool SetFileSize(FileHandle handle, uint64_t size) {
  OpenFile* open = Find(handle);
  if (open == nullptr) {
    return false;
  }
  MemoryFile& file = *open->file;
  // Counted before the failure check, so failed resizes count too.
  ++file.resizes;
  if (file.failing_resizes > 0) {
    --file.failing_resizes;
    return false;
  }
  file.bytes.resize(static_cast<size_t>(size));
  return true;
}

bool LockOutputFile(FileHandle handle) {
  const OpenFile* open = Find(handle);
  // Nothing is recorded, so a second lock of the same file also succeeds.
  return open != nullptr && !open->file->locked_elsewhere;
}

// True only if the handle was open; closing it a second time gives false.
bool CloseFile(FileHandle handle) { return TheFiles().open.erase(handle) == 1; }

bool CloseOutputFile(FileHandle handle, bool empty_if_lost) {
  const OpenFile* open = Find(handle);
  if (open == nullptr) {
    return false;
  }
  // Copied before CloseFile erases the entry that `open` points into. The file emptied is the one
  // this handle wrote, whatever its path names now.
  const std::shared_ptr<MemoryFile> file = open->file;
  CloseFile(handle);
  if (!file->loses_write_at_close) {
    return true;
  }
  if (empty_if_lost) {
    file->bytes.clear();
  }
  return false;
}

void GuardOutput(FileHandle /*output*/, bool /*regular*/) {
  // This only sets the flag that IsMemoryOutputGuarded reports; ReleaseOutput clears it.
  TheFiles().guarded = true;
}

void ReleaseOutput() { TheFiles().guarded = false; }
