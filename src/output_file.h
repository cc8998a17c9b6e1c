// The output file of a run, which only the driver uses: a temporary file beside the target,
// renamed into place once the writer has finished (or, for devices, FIFOs and standard output,
// the bytes written straight in at that moment), the cleanup of temporary files on a killing
// signal, and the guard of the standard descriptors.
#pragma once

#include <string>
#include <vector>

#include "iconio.h"

namespace pemra {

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
  // The two halves of create(): checks the target as check() does and keeps what was found;
  // then creates the temporary file for it.
  bool prepare(const std::string& target);
  bool create();
  // Opens `stream` for this file: writing straight into the temporary file, or for a device,
  // a FIFO or standard output collecting the bytes in memory.
  void open_stream(out_stream& stream) const;
  // Writes the bytes into the temporary file and closes it; a device or FIFO keeps them until
  // they are published. Ends the run with a message on failure.
  void stage(const std::vector<uint8_t>& bytes);
  // stage() for the bytes of a stream opened by open_stream(); closes the stream.
  void stage(out_stream& stream);
  // Puts staged files in place as one set: first standard output is flushed (a failed write
  // there fails the run, before anything is published), then the bytes of devices and FIFOs
  // are written into them, and last every temporary file is renamed over its file with the
  // killing signals held back, so that a signal cannot stop the renames halfway; it takes
  // effect once they are done. Every file is closed afterwards. Ends the run with a message on
  // failure; files not yet put in place then keep their old contents.
  static void publish_all(std::vector<output_file>& files);
  // stage() and publish_all() for this file alone.
  void commit(const std::vector<uint8_t>& bytes);
  void commit(out_stream& stream);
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
  bool keeps_owner_ = false;  // a file created in its place gets its owner and group anyway
  bool prepared_ = false;
  unsigned owner_ = 0, group_ = 0, mode_ = 0;  // of the file replaced
  std::vector<uint8_t> pending_;               // staged bytes for a device
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later can take the place of standard input, output or error.
void guard_standard_descriptors();

// Forgets what the run found out about output folders (tests run several conversions in one
// process).
void reset_output_file_state();

}  // namespace pemra
