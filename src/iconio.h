// The byte layer: the global input and output streams, the little- and big-endian field readers
// and writers, and the structural bounds check readers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_limits.h"

namespace pemra {

// A read-only stream over a file loaded into memory (a large regular file is mapped rather
// than copied). Reads past the end deliver zero bytes, so the field readers return 0 there;
// readers check structures with require_input before use.
class in_stream {
 public:
  in_stream() = default;
  in_stream(const in_stream&) = delete;
  in_stream& operator=(const in_stream&) = delete;
  ~in_stream() { close(); }

  void assign(std::vector<uint8_t> bytes, std::string name);
  // Like assign(), for `size` bytes of a file mapped at `map` (unmapped by close()).
  void assign_mapped(void* map, uint64_t size, std::string name);
  // Puts other bytes in the place of the loaded ones (a resource fork taken out of its wrapper):
  // the name stays, and so does loaded_size().
  void replace(std::vector<uint8_t> bytes);
  void close();
  bool is_open() const { return open_; }

  const std::string& name() const { return name_; }
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // The size of the file as it was loaded, which sets the run's memory limit.
  uint64_t loaded_size() const { return loaded_size_; }
  uint64_t tell() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  // True when [offset, offset + length) lies inside the stream.
  bool contains(uint64_t offset, uint64_t length) const;

  // Copies n bytes from the current position into dst (zeros past the end) and moves on by n.
  // Returns how many of them came from the file.
  size_t read(void* dst, size_t n);
  // One byte, or -1 at the end of the file (the position does not move then).
  int getc() { return pos_ < size_ ? data_[pos_++] : -1; }
  // Like fgets: reads at most max - 1 characters, stopping after a line feed, and terminates the
  // text. Returns the number of characters stored; 0 means the end of the file.
  size_t read_line(char* buf, size_t max);

 private:
  void unmap();

  std::vector<uint8_t> bytes_;  // the bytes when they are not mapped
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  void* map_ = nullptr;
  size_t map_bytes_ = 0;
  std::string name_;
  uint64_t pos_ = 0;
  uint64_t loaded_size_ = 0;
  bool open_ = false;
};

// A seekable output stream. It either collects the bytes in memory, for the driver to commit to
// the output file after the writer has finished, or writes them into a file descriptor (the
// temporary file of a regular output file) through a buffer of at most stream_buffer_bytes, so
// that a large output is written as it is made and never held whole. Seeking works in both: a
// byte of the file already written out is overwritten in place, and a gap left by a seek past
// the end reads as zeros in either.
class out_stream {
 public:
  static constexpr size_t stream_buffer_bytes = 256 * 1024;

  // Collects the bytes in memory.
  void open();
  // Writes the bytes into `fd` (a seekable file, empty now), which the stream does not own.
  void open(int fd);
  void close();
  bool is_open() const { return open_; }
  void seek(uint64_t pos) { pos_ = pos; }
  uint64_t tell() const { return pos_; }
  // The buffer's growth is charged to the run's memory budget. A write into the file that fails
  // ends the run with "Cannot write output file: <reason>."
  void write(const void* src, size_t n);
  // A hint that the output will be n bytes long. In file mode a large file's blocks are allocated
  // at once: a file written into blocks it already has is not one whose allocation the file
  // system delays, so replacing another file with it by a rename does not make the file system
  // write it out first (ext4 does for delayed blocks, which takes longer than the writing).
  void reserve(size_t n);
  // True when the bytes go into a file descriptor.
  bool to_file() const { return fd_ >= 0; }
  // Writes what the buffer holds into the file (nothing in memory mode), the first time after
  // allocating the file's blocks for it if reserve did not; ends the run with a message on
  // failure.
  void flush();
  // The bytes collected in memory; in file mode only those not yet written out.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
  int fd_ = -1;
  uint64_t base_ = 0;       // the file offset of bytes_[0]
  uint64_t end_ = 0;        // the end of what the file holds, written out or not
  uint64_t allocated_ = 0;  // bytes of the file's blocks allocated ahead of the writing
  bool flushed_ = false;    // the buffer has been written into the file once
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

// Ends the run with "Cannot write output file: <the system's reason for err>.".
[[noreturn]] void write_failed(int err);

// White space as the C library's text scanners and the C locale see it: blank, tab, the line
// ends, vertical tab and form feed.
inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Clears the streams (tests run several conversions in one process).
void reset_iconio_state();

}  // namespace pemra
