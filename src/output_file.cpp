#include "output_file.h"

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
  // The owner and group a file created there gets: the process's, or the folder's group where
  // the folder has its set-group-ID bit.
  unsigned new_owner = 0, new_group = 0;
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
    if (!followed || ::stat(plan.file.c_str(), &real) != 0 || real.st_dev != st.st_dev ||
        real.st_ino != st.st_ino) {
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
    checked_folder.new_owner = ::geteuid();
    checked_folder.new_group = (st.st_mode & S_ISGID) ? st.st_gid : ::getegid();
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
    // Numbered files mostly replace files of the process's own: then the new one has their
    // owner and group already.
    keeps_owner_ = !plan.direct && checked_folder.path == dir_of(file_) &&
                   owner_ == checked_folder.new_owner && group_ == checked_folder.new_group;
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
  std::string temp =
      (dir == "." && file_.find('/') == std::string::npos ? "" : dir + "/") + ".pemra-XXXXXX";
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
    if (existed_ && !keeps_owner_ && ::fchown(fd_, owner_, group_) != 0)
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
  direct_ = truncate_ = existed_ = keeps_owner_ = prepared_ = false;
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

void reset_output_file_state() { checked_folder = {}; }

}  // namespace pemra
