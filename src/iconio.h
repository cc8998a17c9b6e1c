// The byte layer: the global input and output streams, the little- and big-endian field readers
// and writers, the structural bounds check readers use; and the output file with its signal
// cleanup and the standard descriptor guard, which only the driver uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_limits.h"

namespace pemra {

// A read-only stream over a file loaded into memory. Reads past the end deliver zero bytes, so
// the field readers return 0 there; readers check structures with require_input before use.
class in_stream {
 public:
  void assign(std::vector<uint8_t> bytes, std::string name);
  // Puts other bytes in the place of the loaded ones (a resource fork taken out of its wrapper):
  // the name stays, and so does loaded_size().
  void replace(std::vector<uint8_t> bytes);
  void close();
  bool is_open() const { return open_; }

  const std::string& name() const { return name_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint64_t size() const { return bytes_.size(); }
  // The size of the file as it was loaded, which sets the run's memory limit.
  uint64_t loaded_size() const { return loaded_size_; }
  uint64_t tell() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  bool at_eof() const { return pos_ >= bytes_.size(); }
  // True when [offset, offset + length) lies inside the stream.
  bool contains(uint64_t offset, uint64_t length) const;

  // Copies n bytes from the current position into dst (zeros past the end) and moves on by n.
  // Returns how many of them came from the file.
  size_t read(void* dst, size_t n);
  // One byte, or -1 at the end of the file (the position does not move then).
  int getc() { return pos_ < bytes_.size() ? bytes_[pos_++] : -1; }
  // Like fgets: reads at most max - 1 characters, stopping after a line feed, and terminates the
  // text. Returns the number of characters stored; 0 means the end of the file.
  size_t read_line(char* buf, size_t max);

 private:
  std::vector<uint8_t> bytes_;
  std::string name_;
  uint64_t pos_ = 0;
  uint64_t loaded_size_ = 0;
  bool open_ = false;
};

// A seekable output stream that collects the bytes in memory; the driver commits them to the
// output file only after the writer has finished.
class out_stream {
 public:
  void open() {
    bytes_.clear();
    pos_ = 0;
    open_ = true;
  }
  void close() { open_ = false; }
  bool is_open() const { return open_; }
  void seek(uint64_t pos) { pos_ = pos; }
  uint64_t tell() const { return pos_; }
  // The buffer's growth is charged to the run's memory budget.
  void write(const void* src, size_t n);
  void reserve(size_t n) { reserve_charged(bytes_, n); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
  bool open_ = false;
};

extern in_stream input;     // the input file
extern in_stream maskfile;  // the XBM mask file, when -m named a readable one
extern out_stream output;   // the output being written

// Loads a file into a stream; the path "-" is standard input. Returns false (and leaves the
// stream closed, errno saying why) when the file cannot be opened or read; a file larger than
// max_input_bytes ends the run with a message that names the file by `what` ("Input file", "Mask
// file").
bool load_input_file(in_stream& stream, const std::string& path,
                     std::string_view what = "Input file");

// Little-endian field readers on `input`.
int32_t read_int();
int32_t read_shortint();  // sign-extended
int32_t read_char();      // 0..255
// Big-endian field readers on `input`.
int32_t read_macint();
int32_t read_macint3();      // 0..16777215
int32_t read_macshortint();  // sign-extended
int32_t read_macchar();      // 0..255

// Big-endian fields in memory, for formats read from a buffer rather than the stream.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// Little-endian field writers on `output`.
void write_int(int32_t value);
void write_shortint(int32_t value);  // low 16 bits
void write_char(uint8_t value);

// Ends the run with "Input file is truncated: <what> ends past the end of the file." unless
// [offset, offset + length) lies inside `input`.
void require_input(uint64_t offset, uint64_t length, std::string_view what);

// The output file. create() is called before the input is read; commit() after the writer has
// finished. The target is treated as the shell's ">" treats it: symbolic links are followed and
// the file they lead to is replaced (or, for a dangling link, created), with a temporary file
// beside it that is renamed into place only when everything was written; the link stays a link.
// A target that is no regular file (a terminal, /dev/null, a FIFO) is never renamed over: the
// bytes are written straight into it, and only at commit. Destroying an uncommitted file removes
// its temporary file, and so does a killing signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGXFSZ), so a failed or interrupted run leaves the target as it was. The target "-" is
// standard output, written at commit like a device.
class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file() { discard(); }

  // True when a file could be written at `target` now: it is no folder or socket, its folder
  // exists and is writable, the names fit, an existing file is writable. Creates nothing.
  // False with errno saying why otherwise.
  static bool check(const std::string& target);
  // Checks the target and creates the temporary file. False on failure, errno saying why.
  bool create(const std::string& target);
  // Writes the bytes into the temporary file and closes it; a device or FIFO keeps them until
  // they are published. Ends the run with a message on failure.
  void stage(const std::vector<uint8_t>& bytes);
  // Puts staged files in place as one set: first standard output is flushed (a failed write
  // there fails the run, before anything is published), then the bytes of devices and FIFOs
  // are written into them, and last every temporary file is renamed over its file with the
  // killing signals held back, so that a signal cannot stop the renames halfway; it takes
  // effect once they are done. Every file is closed afterwards. Ends the run with a message on
  // failure; files not yet put in place then keep their old contents.
  static void publish_all(std::vector<output_file>& files);
  // stage() and publish_all() for this file alone.
  void commit(const std::vector<uint8_t>& bytes);
  void discard();

 private:
  static void publish_set(output_file* const* files, size_t count);
  void write_in_place(const std::vector<uint8_t>& bytes);

  std::string target_;  // as given: a device is opened through it, links and all
  std::string file_;    // the file to replace or create, symbolic links followed
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;  // where temp_ is registered for the signal handler
  bool direct_ = false;
  bool truncate_ = false;  // a regular file reached through a /proc descriptor link
  int descriptor_ = -1;    // a regular file this process has open: written through it
  bool existed_ = false;
  unsigned owner_ = 0, group_ = 0, mode_ = 0;  // of the file replaced
  std::vector<uint8_t> pending_;               // staged bytes for a device
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later can take the place of standard input, output or error.
void guard_standard_descriptors();

// Clears the streams (tests run several conversions in one process).
void reset_iconio_state();

}  // namespace pemra
