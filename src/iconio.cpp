#include "iconio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
  bytes_ = std::move(bytes);
  name_ = std::move(name);
  pos_ = 0;
  loaded_size_ = bytes_.size();
  open_ = true;
}

void in_stream::replace(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  pos_ = 0;
}

void in_stream::close() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  name_.clear();
  pos_ = 0;
  loaded_size_ = 0;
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
  if (pos_ + n > bytes_.size()) {
    reserve_charged(bytes_, static_cast<size_t>(pos_ + n));
    bytes_.resize(pos_ + n);
  }
  std::memcpy(bytes_.data() + pos_, src, n);
  pos_ += n;
}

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
  // A regular file is read into a buffer of its size. A pipe or device tells no size: its buffer
  // grows by doubling, never beyond one byte past the limit, so that a stream that does not end
  // is refused holding no more than the limit and one chunk (while the buffer moves it holds
  // both blocks, the old one at most half the limit).
  std::vector<uint8_t> bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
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
  if (::stat(target.c_str(), &st) == 0) {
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
    if (errno != ENOENT) return false;
    plan.file = target;
    if (!follow_links(plan.file)) return fails_with(ELOOP);
  }
  const std::string dir = dir_of(plan.file);
  const std::string base = base_of(plan.file);
  if (base.empty()) return fails_with(EISDIR);
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return fails_with(ENOTDIR);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return base.size() <= static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX) ||
         fails_with(ENAMETOOLONG);
}

[[noreturn]] void write_failed(int err) {
  error("Cannot write output file: " + std::string(std::strerror(err)) + ".");
}

}  // namespace

bool output_file::check(const std::string& target) {
  target_plan plan;
  return plan_target(target, plan);
}

bool output_file::create(const std::string& target) {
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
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
    target_.clear();
    file_.clear();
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
  direct_ = truncate_ = existed_ = false;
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
}

}  // namespace pemra
