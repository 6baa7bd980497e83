/*
 * Writes a transaction's journal as one JSON object per line and reads it back. Create makes a new
 * file, Append writes a step line, Commit writes the commit line and flushes the data to disk, and
 * ReadJournal returns the steps up to the commit line.
 */
#include "msi/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace launchweave::msi {

std::unique_ptr<Journal> Journal::Create(const std::filesystem::path& path, std::string* error) {
  // O_EXCL refuses an existing file, so two transactions never share a journal; 0600 keeps it
  // owner-only.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) {
    *error = "the journal " + path.string() + " cannot be created: " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<Journal>(new Journal(std::move(fd)));
}

bool Journal::Write(const nlohmann::json& line, std::string* error) {
  // One write per line: a line is on the file whole or cut short, never interleaved.
  std::string text = line.dump() + "\n";
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at done; an interrupted call is
  // retried.
  while (done < text.size()) {
    ssize_t n = write(fd_.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::string("the journal cannot be written: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Journal::Append(const nlohmann::json& step, std::string* error) { return Write(step, error); }

bool Journal::Commit(const nlohmann::json& work, std::string* error) {
  nlohmann::json line = {{"op", "commit"}, {"work", work}};
  if (!Write(line, error)) return false;
  // Only the commit line is forced to the disk; step lines reach the kernel only.
  if (fdatasync(fd_.get()) != 0) {
    *error = std::string("the journal cannot be flushed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

JournalContents ReadJournal(const std::filesystem::path& path) {
  JournalContents contents;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its newline was cut short by a crash and is dropped.
    if (end == std::string::npos) break;  // cut short: never completed
    auto line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    // The first unparsable line ends the read, so later lines count for nothing.
    if (line.is_discarded() || !line.is_object()) break;
    if (line.value("op", "") == "commit") {
      contents.commit = line.at("work");
      // Lines after the commit line are not read.
      break;
    }
    contents.steps.push_back(std::move(line));
  }
  return contents;
}

}  // namespace launchweave::msi
