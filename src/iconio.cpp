#include "iconio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
#include "macwrap.h"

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

namespace {

[[noreturn]] void write_failed(int err) {
  error("Cannot write output file: " + std::string(std::strerror(err)) + ".");
}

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
  pos_ = base_ = end_ = 0;
  fd_ = -1;
  open_ = true;
}

void out_stream::open(int fd) {
  open();
  fd_ = fd;
}

void out_stream::close() {
  if (fd_ >= 0) bytes_.clear();  // collected bytes stay readable
  fd_ = -1;
  open_ = false;
}

void out_stream::reserve(size_t n) {
  reserve_charged(bytes_, fd_ >= 0 ? std::min(n, stream_buffer_bytes) : n);
}

void out_stream::flush() {
  if (fd_ < 0 || bytes_.empty()) return;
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
    std::memcpy(bytes_.data() + pos_, p, n);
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

namespace {

// Some real forks have the map's copy of the header zeroed. Such a fork is still recognised by
// how its parts lie: the data area behind the 16-byte header and before the map, the map at the
// very end of the file, its header complete and its type list inside it. The first bytes of a
// fork that fits in the input are then a small data offset, which no OS/2 or XBM file starts
// with; only a Windows icon file starts with zeros too, and its directory does not line up
// this way.
bool fork_by_structure(uint32_t data_offset, uint32_t map_offset, uint32_t data_len,
                       uint32_t map_len) {
  constexpr uint32_t header_bytes = 16, map_header_bytes = 28;
  if (data_offset < header_bytes || uint64_t{data_offset} + data_len > map_offset) return false;
  if (uint64_t{map_offset} + map_len != input.size() || map_len < map_header_bytes) return false;
  input.seek(uint64_t{map_offset} + 24);
  const auto type_offset = static_cast<uint16_t>(read_macshortint());
  return uint32_t{type_offset} + 2 <= map_len;  // the type count field lies in the map
}

}  // namespace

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
  if (fork_by_structure(static_cast<uint32_t>(data_offset), static_cast<uint32_t>(map_offset),
                        static_cast<uint32_t>(data_len), static_cast<uint32_t>(map_len)))
    return 1;

  if (const mac_wrapper w = query_mac_wrapper(); w != mac_wrapper::none)
    return mac_wrapper_holds_icns(w) ? 8 : 6;

  // An .icns file: "icns" and the length of the whole container, which the file must hold.
  if (input.size() >= 8 && std::memcmp(input.data(), "icns", 4) == 0) {
    const uint32_t length = be32(input.data() + 4);
    if (length >= 8 && length <= input.size()) return 7;
  }

  input.seek(0);
  const auto w = static_cast<uint16_t>(read_shortint());
  const int32_t d = read_int();
  input.seek(0);
  char text[5];
  input.read(text, 4);
  text[4] = '\0';

  const auto d16 = static_cast<uint16_t>(d);
  // Some OS/2 files hold another value in the header size (the file's length, in samples of
  // OS/2 toolkits); the size of the first information header then tells the version: 12 for
  // 1.2, 16 to 64 for 2.0 (whose header may stop after any of its fields).
  const auto by_info_header = [](uint32_t at) {
    input.seek(at);
    const auto info_size = static_cast<uint32_t>(read_int());
    input.seek(4);
    return info_size == 12 ? 2 : info_size >= 16 && info_size <= 64 ? 3 : 0;
  };
  switch (w) {
    case 0x4142:  // "BA": bitmap array header, then the first bitmap header
      return d16 == 92 ? 3 : d16 == 40 ? 2 : by_info_header(14 + 14);
    case 0x4943:  // "CI": a single colour icon
    case 0x5043:  // "CP": a single colour pointer
    case 0x4349:  // "IC": a single monochrome icon
    case 0x5450:  // "PT": a single monochrome pointer
      return d16 == 78 ? 3 : d16 == 26 ? 2 : by_info_header(14);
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

// The signals that end the program and after which no temporary file may stay behind.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// The temporary files that exist now. The signal handler reads this table, so it is changed
// only while those signals are blocked; a free slot holds an empty name. It is never freed, so
// that a signal during the program's exit still finds it whole.
std::vector<std::string>* temp_names = nullptr;
std::vector<int> free_slots;

extern "C" void remove_temporaries_and_die(int sig) {
  // Only async-signal-safe calls: unlink, then the signal again with its default action and
  // unblocked, so that the process ends by it and the exit status names it.
  if (temp_names)
    for (const std::string& name : *temp_names)
      if (!name.empty()) ::unlink(name.c_str());
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

// Blocks the cleanup signals for its lifetime.
class signal_block {
 public:
  signal_block() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cleanup_signals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~signal_block() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t old_;
};

void install_cleanup_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sa.sa_handler = remove_temporaries_and_die;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (const int sig : cleanup_signals) sigaddset(&sa.sa_mask, sig);
  for (const int sig : cleanup_signals) {
    // A signal the caller ignores stays ignored (a background job's SIGINT, a SIGXFSZ the
    // caller wants as a failed write).
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Called with the cleanup signals blocked.
int register_temp(const std::string& name) {
  install_cleanup_handler();
  if (!temp_names) temp_names = new std::vector<std::string>;
  if (!free_slots.empty()) {
    const int slot = free_slots.back();
    free_slots.pop_back();
    (*temp_names)[static_cast<size_t>(slot)] = name;
    return slot;
  }
  temp_names->push_back(name);
  return static_cast<int>(temp_names->size() - 1);
}

// Called with the cleanup signals blocked.
void unregister_temp(int slot) {
  if (slot < 0 || !temp_names) return;
  (*temp_names)[static_cast<size_t>(slot)].clear();
  free_slots.push_back(slot);
}

// The descriptor of this process that `link` stands for when it is one of the links of
// /proc/self/fd (which /dev/stdout and /dev/fd/N lead to), else -1.
int own_descriptor_link(const std::string& link) {
  const std::string base = base_of(link);
  if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  char* real = ::realpath(dir_of(link).c_str(), nullptr);
  if (real == nullptr) return -1;
  const bool own = std::string(real) == "/proc/" + std::to_string(::getpid()) + "/fd";
  std::free(real);
  return own ? std::stoi(base) : -1;
}

// Follows the symbolic links at the end of `path` as open() would and leaves in it the path of
// what they lead to, which need not exist (a dangling link). A relative link is read from the
// folder of the link. `descriptor` is set to the descriptor of this process that one of the
// links stands for, if any. False for a loop or a path the system refuses.
bool follow_links(std::string& path, int* descriptor = nullptr) {
  for (int hops = 0; hops <= 40; ++hops) {  // the system's own limit
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (descriptor != nullptr && *descriptor < 0) *descriptor = own_descriptor_link(path);
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
    const std::string to(buf.data(), static_cast<size_t>(n));
    const auto slash = path.find_last_of('/');
    path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    if (path.size() >= PATH_MAX) return false;
  }
  return false;
}

// Where and how a target is written.
struct target_plan {
  std::string file;  // the file to replace or create
  bool direct = false;
  bool truncate = false;
  int descriptor = -1;  // written through this descriptor of ours (see output_file)
  bool exists = false;
  struct stat st {};  // of the existing file
};

// The last folder found fit for output files in this run and the longest name it takes, and
// the process's file mode mask: the same for every numbered file, so looked up once.
struct {
  std::string path;
  size_t name_max = 0;
  int umask = -1;
} checked_folder;

// Returns false with errno saying why when the target cannot be written.
bool fails_with(int err) {
  errno = err;
  return false;
}

// True when descriptor fd is open for writing.
bool writable_descriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return false;
  return (flags & O_ACCMODE) != O_RDONLY || fails_with(EBADF);
}

bool plan_target(const std::string& target, target_plan& plan) {
  if (target.empty()) return fails_with(ENOENT);
  if (target.size() >= PATH_MAX) return fails_with(ENAMETOOLONG);
  plan = target_plan{};
  if (target == "-") {
    // Standard output, written through its descriptor like the file the shell opened for it.
    plan.direct = true;
    plan.descriptor = STDOUT_FILENO;
    return writable_descriptor(STDOUT_FILENO);
  }
  struct stat st;
  // Most targets are no link: one lstat then says all that the stat and the links would.
  const bool listed = ::lstat(target.c_str(), &st) == 0;
  if (!listed && errno != ENOENT) return false;
  if (!listed) {
    plan.file = target;
  } else if (S_ISREG(st.st_mode)) {
    plan.file = target;
    if (::access(plan.file.c_str(), W_OK) != 0) return false;
    plan.exists = true;
    plan.st = st;
  } else if (!S_ISLNK(st.st_mode) || ::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fails_with(EISDIR);
    if (S_ISSOCK(st.st_mode)) return fails_with(ENXIO);
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO: written in place, through the name as given.
      plan.direct = true;
      return ::access(target.c_str(), W_OK) == 0;
    }
    plan.file = target;
    struct stat real;
    int descriptor = -1;
    const bool followed = follow_links(plan.file, &descriptor);
    if (descriptor >= 0) {
      // A file this process already has open, such as the one the shell opened for standard
      // output (/dev/stdout): written through that descriptor, so that its offset and append
      // mode hold as for any other write to it, and the caller keeps writing into the same file.
      plan.direct = true;
      plan.descriptor = descriptor;
      return writable_descriptor(descriptor);
    }
    if (!followed || ::stat(plan.file.c_str(), &real) != 0 ||
        real.st_dev != st.st_dev || real.st_ino != st.st_ino) {
      // A link no path can stand for, such as /proc/self/fd/1 for a file the shell opened:
      // the file is written through it, as ">" would.
      plan.direct = true;
      plan.truncate = true;
      return ::access(target.c_str(), W_OK) == 0;
    }
    if (::access(plan.file.c_str(), W_OK) != 0) return false;
    plan.exists = true;
    plan.st = st;
  } else {
    // A dangling link.
    if (errno != ENOENT) return false;
    plan.file = target;
    if (!follow_links(plan.file)) return fails_with(ELOOP);
  }
  const std::string dir = dir_of(plan.file);
  const std::string base = base_of(plan.file);
  if (base.empty()) return fails_with(EISDIR);
  // Numbered files share their folder: it is checked once in a run.
  if (dir != checked_folder.path) {
    if (::stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return fails_with(ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    checked_folder.path = dir;
    checked_folder.name_max = static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX);
  }
  return base.size() <= checked_folder.name_max || fails_with(ENAMETOOLONG);
}

}  // namespace

bool output_file::check(const std::string& target) {
  target_plan plan;
  return plan_target(target, plan);
}

void output_file::open_stream(out_stream& stream) const {
  if (!direct_ && fd_ >= 0)
    stream.open(fd_);
  else
    stream.open();
}

void output_file::stage(out_stream& stream) {
  if (stream.to_file()) {
    stream.flush();
    stream.close();
    stage(std::vector<uint8_t>{});
    return;
  }
  stage(stream.bytes());
  stream.close();
}

void output_file::commit(out_stream& stream) {
  if (stream.to_file()) {
    stage(stream);
    output_file* self = this;
    publish_set(&self, 1);
    return;
  }
  commit(stream.bytes());
  stream.close();
}

bool output_file::create(const std::string& target) { return prepare(target) && create(); }

bool output_file::prepare(const std::string& target) {
  discard();
  target_plan plan;
  if (!plan_target(target, plan)) return false;
  target_ = target;
  file_ = plan.file;
  direct_ = plan.direct;
  truncate_ = plan.truncate;
  descriptor_ = plan.descriptor;
  existed_ = plan.exists;
  if (existed_) {
    owner_ = plan.st.st_uid;
    group_ = plan.st.st_gid;
    mode_ = plan.st.st_mode & 0777;  // never setuid, setgid or sticky
  } else {
    if (checked_folder.umask < 0) {  // read once in a run: reading it means setting it
      checked_folder.umask = static_cast<int>(::umask(0));
      ::umask(static_cast<mode_t>(checked_folder.umask));
    }
    mode_ = 0666 & ~static_cast<unsigned>(checked_folder.umask);
  }
  prepared_ = true;
  return true;
}

bool output_file::create() {
  if (!prepared_ || !temp_.empty()) return fails_with(EINVAL);
  if (direct_) return true;
  // A short hidden name beside the file, so that the rename stays on one file system and a
  // name of the longest allowed length still works.
  const std::string dir = dir_of(file_);
  std::string temp = (dir == "." && file_.find('/') == std::string::npos ? "" : dir + "/") +
                     ".pemra-XXXXXX";
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  signal_block block;  // a signal now must find the name registered
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    discard();
    errno = err;
    return false;
  }
  temp_ = buf.data();
  fd_ = fd;
  slot_ = register_temp(temp_);
  return true;
}

void output_file::stage(const std::vector<uint8_t>& bytes) {
  if (direct_) {
    pending_ = bytes;
    return;
  }
  bool ok = fd_ >= 0 && write_fully(fd_, bytes.data(), bytes.size());
  int saved = errno;
  if (fd_ >= 0) {
    // The replacing file keeps the owner and group of the old one where the process may set
    // them (root can; others may still keep a group they belong to), and its permissions
    // without the setuid, setgid and sticky bits.
    if (existed_ && ::fchown(fd_, owner_, group_) != 0)
      (void)!::fchown(fd_, static_cast<uid_t>(-1), group_);
    ::fchmod(fd_, mode_);
    if (::close(fd_) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    fd_ = -1;
  }
  if (!ok) {
    discard();
    write_failed(saved);
  }
}

namespace {

// Standard output holds the -d dumps. They are flushed before any output is put in place, so
// that a failed write there fails the run while the old output is still whole, and a broken
// pipe (`pemra -d ... | head`) ends the run by SIGPIPE before it, not after. The message goes to
// standard error, since standard output is the stream that failed.
void flush_standard_streams() {
  std::fflush(stderr);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    error("Cannot write to standard output.");
  }
}

}  // namespace

void output_file::publish_all(std::vector<output_file>& files) {
  std::vector<output_file*> set;
  set.reserve(files.size());
  for (auto& f : files) set.push_back(&f);
  publish_set(set.data(), set.size());
}

void output_file::commit(const std::vector<uint8_t>& bytes) {
  if (direct_) {
    // Written from the caller's bytes: no copy into pending_.
    flush_standard_streams();
    write_in_place(bytes);
    discard();
    return;
  }
  stage(bytes);
  output_file* self = this;
  publish_set(&self, 1);
}

void output_file::publish_set(output_file* const* files, size_t count) {
  flush_standard_streams();
  // Devices and FIFOs first: writing into them may fail (a reader that left, a full device),
  // while a rename beside a checked file hardly does, and the renames are the part that can be
  // held together. A failure here throws before any file is renamed; the destructors then
  // remove every temporary file.
  for (size_t i = 0; i < count; ++i)
    if (files[i]->direct_) files[i]->write_in_place(files[i]->pending_);
  int saved = 0;
  {
    // A killing signal waits until every file is in place: its handler would otherwise remove
    // the temporary files not yet renamed and leave a mixed set. It is delivered when the block
    // ends, and the process then ends by it with the output complete.
    signal_block block;
    for (size_t i = 0; i < count && saved == 0; ++i) {
      output_file& f = *files[i];
      if (f.direct_) continue;
      if (f.temp_.empty()) {
        saved = EBADF;  // nothing staged: a caller's mistake, never a silent success
      } else if (::rename(f.temp_.c_str(), f.file_.c_str()) == 0) {
        unregister_temp(f.slot_);
        f.slot_ = -1;
        f.temp_.clear();
      } else {
        saved = errno;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) files[i]->discard();
  if (saved != 0) write_failed(saved);
}

void output_file::write_in_place(const std::vector<uint8_t>& bytes) {
  // Opened only now, so that a failed run writes nothing into it; never created or truncated,
  // except a regular file reached through a descriptor link, which ">" would truncate too.
  const int fd =
      descriptor_ >= 0
          ? ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 3)
          : ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate_ ? O_TRUNC : 0));
  bool ok = fd >= 0 && write_fully(fd, bytes.data(), bytes.size());
  int saved = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) write_failed(saved);
}

void output_file::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    signal_block block;
    ::unlink(temp_.c_str());
    unregister_temp(slot_);
    slot_ = -1;
    temp_.clear();
  }
  target_.clear();
  file_.clear();
  pending_.clear();
  direct_ = truncate_ = existed_ = prepared_ = false;
  descriptor_ = -1;
}

void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the lower ones are open by now.
    const int got = ::open("/dev/null", O_RDWR);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

void reset_iconio_state() {
  std::clearerr(stdout);  // a failed write there belongs to the run before
  input.close();
  maskfile.close();
  output = out_stream{};  // its buffer was charged to the budget of the run before
  checked_folder = {};
}

}  // namespace pemra
