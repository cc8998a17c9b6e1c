#include "iconio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fatal.h"

namespace pemra {

in_stream input;
in_stream maskfile;
out_stream output;

void in_stream::assign(std::vector<uint8_t> bytes, std::string name) {
  unmap();
  bytes_ = std::move(bytes);
  data_ = bytes_.data();
  size_ = bytes_.size();
  name_ = std::move(name);
  pos_ = 0;
  loaded_size_ = size_;
  open_ = true;
}

void in_stream::assign_mapped(void* map, uint64_t size, std::string name) {
  assign({}, std::move(name));
  map_ = map;
  map_bytes_ = static_cast<size_t>(size);
  data_ = static_cast<const uint8_t*>(map);
  size_ = loaded_size_ = size;
}

void in_stream::replace(std::vector<uint8_t> bytes) {
  unmap();
  bytes_ = std::move(bytes);
  data_ = bytes_.data();
  size_ = bytes_.size();
  pos_ = 0;
}

void in_stream::unmap() {
  if (map_ != nullptr) ::munmap(map_, map_bytes_);
  map_ = nullptr;
  map_bytes_ = 0;
}

void in_stream::close() {
  unmap();
  bytes_.clear();
  bytes_.shrink_to_fit();
  data_ = nullptr;
  size_ = 0;
  name_.clear();
  pos_ = 0;
  loaded_size_ = 0;
  open_ = false;
}

bool in_stream::contains(uint64_t offset, uint64_t length) const {
  return offset <= size_ && length <= size_ - offset;
}

size_t in_stream::read(void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t avail = 0;
  if (pos_ < size_) avail = std::min<uint64_t>(n, size_ - pos_);
  if (avail) std::memcpy(out, data_ + pos_, avail);
  if (avail < n) std::memset(out + avail, 0, n - avail);
  pos_ += n;
  return avail;
}

size_t in_stream::read_line(char* buf, size_t max) {
  size_t n = 0;
  if (max == 0) return 0;
  while (n + 1 < max && pos_ < size_) {
    const char c = static_cast<char>(data_[pos_++]);
    buf[n++] = c;
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

void write_failed(int err) {
  error("Cannot write output file: " + std::string(std::strerror(err)) + ".");
}

namespace {

bool pwrite_fully(int fd, const uint8_t* p, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
    at += static_cast<uint64_t>(put);
  }
  return true;
}

}  // namespace

void out_stream::open() {
  bytes_.clear();
  pos_ = base_ = end_ = allocated_ = 0;
  flushed_ = false;
  fd_ = -1;
  open_ = true;
}

void out_stream::open(int fd) {
  open();
  fd_ = fd;
}

void out_stream::close() {
  // Blocks allocated past what was written are given back.
  if (fd_ >= 0 && allocated_ > end_) (void)!::ftruncate(fd_, static_cast<off_t>(end_));
  if (fd_ >= 0) bytes_.clear();  // collected bytes stay readable
  fd_ = -1;
  open_ = false;
}

void out_stream::reserve(size_t n) {
  reserve_charged(bytes_, fd_ >= 0 ? std::min(n, stream_buffer_bytes) : n);
  // A file that fits the buffer gets its blocks, exactly, when the buffer first goes out (see
  // flush). The size stays what is written; where the file system cannot allocate ahead,
  // nothing changes.
  if (fd_ >= 0 && n > stream_buffer_bytes && n > allocated_ &&
      ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) == 0)
    allocated_ = n;
}

void out_stream::flush() {
  if (fd_ < 0 || bytes_.empty()) return;
  // The first bytes to go out, of a file whose blocks were not allocated yet (a small file, or
  // one whose size the writer did not know): the blocks of all that is held are allocated
  // first, for the reason given at reserve. For a file that fits the buffer that is its size.
  if (allocated_ == 0 && !flushed_ &&
      ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end_)) == 0)
    allocated_ = end_;
  flushed_ = true;
  if (!pwrite_fully(fd_, bytes_.data(), bytes_.size(), base_)) write_failed(errno);
  base_ += bytes_.size();
  bytes_.clear();
}

void out_stream::write(const void* src, size_t n) {
  const auto* p = static_cast<const uint8_t*>(src);
  if (fd_ < 0) {
    if (pos_ + n > bytes_.size()) {
      reserve_charged(bytes_, static_cast<size_t>(pos_ + n));
      bytes_.resize(pos_ + n);
    }
    // The rows of an image without columns come from an empty buffer, whose data pointer may be
    // null, which memcpy does not take even for no bytes.
    if (n > 0) std::memcpy(bytes_.data() + pos_, p, n);
    pos_ += n;
    return;
  }
  while (n > 0) {
    // The buffer stands for [base_, base_ + size) of the file. A write that starts inside it
    // or right behind it goes into it; so does one past its end when its end is the end of
    // the file, the gap then being zeros as it would be in the file. Any other starts a new
    // buffer there.
    const uint64_t held_end = base_ + bytes_.size();
    if (pos_ < base_ || (pos_ > held_end && held_end < end_) ||
        pos_ - base_ >= stream_buffer_bytes) {
      flush();
      base_ = pos_;
    }
    if (bytes_.empty() && n >= stream_buffer_bytes) {
      // A long run of bytes goes out as it is, with no copy.
      if (!pwrite_fully(fd_, p, n, pos_)) write_failed(errno);
      pos_ += n;
      base_ = pos_;
      end_ = std::max(end_, pos_);
      return;
    }
    const auto at = static_cast<size_t>(pos_ - base_);
    const size_t take = std::min(n, stream_buffer_bytes - at);
    if (at + take > bytes_.size()) {
      if (bytes_.capacity() < at + take)
        reserve_charged(bytes_,
                        std::min(std::max(at + take, 2 * bytes_.capacity()), stream_buffer_bytes));
      if (at > bytes_.size()) bytes_.resize(at);  // the gap
      const size_t overlap = bytes_.size() - at;
      std::memcpy(bytes_.data() + at, p, overlap);
      bytes_.insert(bytes_.end(), p + overlap, p + take);
    } else {
      std::memcpy(bytes_.data() + at, p, take);
    }
    p += take;
    n -= take;
    pos_ += take;
    end_ = std::max(end_, pos_);
  }
}

namespace {

// Regular files from this size on are mapped rather than read.
constexpr size_t map_threshold_bytes = 32 * 1024;
constexpr int map_flags = 0;

}  // namespace

bool load_input_file(in_stream& stream, const std::string& path, std::string_view what) {
  stream.close();
  // "-" is standard input, read through a copy of its descriptor so that it stays open.
  const int fd = path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                             : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || S_ISDIR(st.st_mode)) {
    const int err = stated ? EISDIR : errno;
    ::close(fd);
    errno = err;
    return false;
  }
  const auto too_large = [&] {
    ::close(fd);
    over_limit(what, "it is larger than 64 MiB");
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_input_bytes) too_large();
  if (S_ISREG(st.st_mode)) {
    // A regular file is taken as large as it is now. A large one is mapped, so that its bytes
    // are neither copied nor held twice; a small one is read at once into a buffer of its size,
    // which costs fewer calls than a mapping.
    const auto size = static_cast<size_t>(st.st_size);
    if (size >= map_threshold_bytes) {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | map_flags, fd, 0);
      if (map != MAP_FAILED) {
        ::close(fd);
        stream.assign_mapped(map, size, path);
        return true;
      }
    }
    std::vector<uint8_t> bytes(size);
    size_t have = 0;
    while (have < size) {
      const ssize_t got = ::read(fd, bytes.data() + have, size - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
      }
      if (got == 0) break;  // the file was cut short meanwhile
      have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    ::close(fd);
    stream.assign(std::move(bytes), path);
    return true;
  }
  // A pipe or device tells no size: its buffer grows by doubling, never beyond one byte past the
  // limit, so that a stream that does not end is refused holding no more than the limit and one
  // chunk (while the buffer moves it holds both blocks, the old one at most half the limit).
  std::vector<uint8_t> bytes;
  constexpr size_t chunk_bytes = 65536;
  constexpr size_t most = static_cast<size_t>(max_input_bytes) + 1;
  uint8_t chunk[chunk_bytes];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, std::min(chunk_bytes, most - bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (got == 0) break;
    const size_t need = bytes.size() + static_cast<size_t>(got);
    if (need > bytes.capacity()) {
      // A step that would reach the limit goes to one byte past it at once, so that a full
      // buffer is never moved.
      const size_t room = std::max({need, 2 * bytes.capacity(), chunk_bytes});
      bytes.reserve(room >= max_input_bytes ? most : room);
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > max_input_bytes) too_large();
  }
  ::close(fd);
  stream.assign(std::move(bytes), path);
  return true;
}

namespace {

template <size_t N>
void read_bytes(uint8_t (&b)[N]) {
  input.read(b, N);
}

}  // namespace

int32_t read_int() {
  uint8_t b[4];
  read_bytes(b);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 |
                              static_cast<uint32_t>(b[3]) << 24);
}

int32_t read_shortint() {
  uint8_t b[2];
  read_bytes(b);
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
}

int32_t read_char() {
  uint8_t b[1];
  read_bytes(b);
  return b[0];
}

int32_t read_macint() {
  uint8_t b[4];
  read_bytes(b);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                              static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
                              static_cast<uint32_t>(b[3]));
}

int32_t read_macint3() {
  uint8_t b[3];
  read_bytes(b);
  return static_cast<int32_t>(b[0] << 16 | b[1] << 8 | b[2]);
}

int32_t read_macshortint() {
  uint8_t b[2];
  read_bytes(b);
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] << 8 | b[1]));
}

int32_t read_macchar() { return read_char(); }

void write_int(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  output.write(b, 4);
}

void write_shortint(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  output.write(b, 2);
}

void write_char(uint8_t value) { output.write(&value, 1); }

void require_input(uint64_t offset, uint64_t length, std::string_view what) {
  if (input.contains(offset, length)) return;
  std::string msg = "Input file is truncated: ";
  msg += what;
  msg += " ends past the end of the file.";
  error(msg);
}

void reset_iconio_state() {
  std::clearerr(stdout);  // a failed write there belongs to the run before
  input.close();
  maskfile.close();
  output = out_stream{};  // its buffer was charged to the budget of the run before
}

}  // namespace pemra
