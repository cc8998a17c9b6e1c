#include "iconio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fatal.h"

namespace pemra {

in_stream input;
in_stream maskfile;
out_stream output;

void in_stream::assign(std::vector<uint8_t> bytes, std::string name) {
  bytes_ = std::move(bytes);
  name_ = std::move(name);
  pos_ = 0;
  open_ = true;
}

void in_stream::close() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  name_.clear();
  pos_ = 0;
  open_ = false;
}

bool in_stream::contains(uint64_t offset, uint64_t length) const {
  return offset <= bytes_.size() && length <= bytes_.size() - offset;
}

size_t in_stream::read(void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t avail = 0;
  if (pos_ < bytes_.size()) avail = std::min<uint64_t>(n, bytes_.size() - pos_);
  if (avail) std::memcpy(out, bytes_.data() + pos_, avail);
  if (avail < n) std::memset(out + avail, 0, n - avail);
  pos_ += n;
  return avail;
}

size_t in_stream::read_line(char* buf, size_t max) {
  size_t n = 0;
  if (max == 0) return 0;
  while (n + 1 < max && pos_ < bytes_.size()) {
    const char c = static_cast<char>(bytes_[pos_++]);
    buf[n++] = c;
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

void out_stream::write(const void* src, size_t n) {
  if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
  std::memcpy(bytes_.data() + pos_, src, n);
  pos_ += n;
}

bool load_input_file(in_stream& stream, const std::string& path) {
  stream.close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::vector<uint8_t> bytes;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > max_input_bytes) {
      ::close(fd);
      error("Input file is too large: the limit is 64 MiB.");
    }
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<size_t>(got) > max_input_bytes) {
      ::close(fd);
      error("Input file is too large: the limit is 64 MiB.");
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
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
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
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
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                              static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]));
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

int QueryFileType() {
  // A resource fork: the map starts with a copy of the fork header.
  input.seek(0);
  const int32_t data_offset = read_macint();
  const int32_t map_offset = read_macint();
  const int32_t data_len = read_macint();
  const int32_t map_len = read_macint();
  input.seek(static_cast<uint32_t>(map_offset));
  const int32_t c0 = read_macint(), c1 = read_macint(), c2 = read_macint(), c3 = read_macint();
  if (map_offset != 0 && c0 == data_offset && c1 == map_offset && c2 == data_len && c3 == map_len)
    return 1;

  input.seek(0);
  const auto w = static_cast<uint16_t>(read_shortint());
  const int32_t d = read_int();
  input.seek(0);
  char text[5];
  input.read(text, 4);
  text[4] = '\0';

  const auto d16 = static_cast<uint16_t>(d);
  switch (w) {
    case 0x4142:  // "BA": bitmap array header, then the first bitmap header
      return d16 == 92 ? 3 : d16 == 40 ? 2 : 0;
    case 0x4943:  // "CI": a single colour icon
      return d16 == 78 ? 3 : d16 == 26 ? 2 : 0;
    case 0:  // a Windows icon directory starts with a reserved 0
      return 4;
    default:
      return std::memcmp(text, "#def", 4) == 0 ? 5 : 0;
  }
}

// --- output_file ---------------------------------------------------------------------------

namespace {

std::string dir_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_fully(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool output_file::create(const std::string& target) {
  discard();
  if (target.empty()) return false;
  const std::string dir = dir_of(target);
  const std::string base = base_of(target);
  struct stat st;
  if (base.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (base.size() > static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX)) return false;
  if (target.size() >= PATH_MAX) return false;
  if (::stat(target.c_str(), &st) == 0) {
    // An existing target must be a file we could have overwritten in place.
    if (S_ISDIR(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // A short hidden name beside the target, so that the rename stays on one file system and a
  // target name of the longest allowed length still works.
  std::string temp = (dir == "." && target.find('/') == std::string::npos ? "" : dir + "/") +
                     ".pemra-XXXXXX";
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return false;
  target_ = target;
  temp_ = buf.data();
  fd_ = fd;
  return true;
}

void output_file::commit(const std::vector<uint8_t>& bytes) {
  bool ok = fd_ >= 0 && write_fully(fd_, bytes.data(), bytes.size());
  int saved = errno;
  if (fd_ >= 0) {
    // Give the new file the permissions a plain create would have given it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask);
    ::fchmod(fd_, mode);
    if (::close(fd_) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    fd_ = -1;
  }
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    const std::string what = std::strerror(saved);
    discard();
    error("Cannot write output file: " + what + ".");
  }
  temp_.clear();
  target_.clear();
}

void output_file::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  target_.clear();
}

void reset_iconio_state() {
  input.close();
  maskfile.close();
  output.close();
  output.open();
  output.close();
}

}  // namespace pemra
