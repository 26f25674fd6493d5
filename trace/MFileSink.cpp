#include "trace/MFileSink.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "data/MStringData.h"
#include "message/MTree.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

const char* const MFileSink::s_pcClassName = "MFileSink";

namespace {

std::atomic<MFileSink::Clock> s_clock{nullptr};

// The catalogue text, a blank and the name: the blank stays when the name is empty.
[[noreturn]] void raiseOpen(const MBasicString& name) { M_THROW_NAMING(M_ERR_TRACE_SINK_FILE_OPEN_ERROR, name); }
[[noreturn]] void raiseWrite() { M_THROW(M_ERR_TRACE_SINK_FILE_WRITE_ERROR, ""); }

// The library's own constant for a known encoding name: only those pointers select the
// stored forms of text values; any other name goes to the converter as it stands.
const char* encodingConstant(const char* name) {
  for (const char* known : {MEncoding::M_LATIN_1, MEncoding::M_UTF8, MEncoding::M_UTF16BE, MEncoding::M_UTF16LE}) {
    if (std::strcmp(known, name) == 0) return known;
  }
  return name;
}

bool nameTaken(const MBasicString& name) {
  struct stat entry;
  return lstat(name.c_str(), &entry) == 0;
}

// The stamped name itself when nothing has it, else the first of name.1, name.2, ...
// that is free. A stamp is one second wide and the clock may be turned back (or a sink
// restarted on the same file), so a rollover can come to a stamp that is taken: a
// rename there would replace that file and lose its lines. The plain stamped name stays
// the usual case, as readers of these files expect it.
MBasicString freeStampedName(const MBasicString& stamped) {
  if (!nameTaken(stamped)) return stamped;
  for (unsigned long number = 1;; ++number) {
    const MBasicString candidate = stamped + "." + std::to_string(number).c_str();
    if (!nameTaken(candidate)) return candidate;
  }
}

bool writeAll(FILE* file, const std::string& bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

MFileSink::MFileSink(MApp* app, const MBasicString& fileName, const MBasicString& sinkName, unsigned long sizeLimit,
                     unsigned long fileCount, unsigned char append)
    : MSink(app, sinkName), m_pFile(nullptr), m_position(-1) {
  initializeFileSinkParams(fileName, sizeLimit, fileCount, append, MEncoding::M_ASCII, 0);
}

MFileSink::MFileSink(MApp* app, const MBasicString& fileName, const MBasicString& sinkName, unsigned long sizeLimit,
                     unsigned long fileCount, unsigned long interval, const MBasicString& encoding,
                     unsigned char append)
    : MSink(app, sinkName), m_pFile(nullptr), m_position(-1) {
  initializeFileSinkParams(fileName, sizeLimit, fileCount, append, encoding, interval);
}

MFileSink::MFileSink(MComponentRegistry* registry, const MBasicString& fileName, const MBasicString& sinkName,
                     unsigned long sizeLimit, unsigned long fileCount, unsigned char append)
    : MSink(registry, sinkName), m_pFile(nullptr), m_position(-1) {
  initializeFileSinkParams(fileName, sizeLimit, fileCount, append, MEncoding::M_ASCII, 0);
}

MFileSink::~MFileSink() {
  leaveFacades();
  closeCurrent();
}

void MFileSink::setClock(Clock clock) { s_clock.store(clock); }

MBasicString MFileSink::getDescription() const {
  return MBasicString("File Name:") + m_fileName + ", File Limit:" +
         std::to_string(static_cast<long>(m_sizeLimit)).c_str() + ", #Swap Files:" +
         std::to_string(static_cast<long>(m_fileCount)).c_str();
}

void MFileSink::initializeFileSinkParams(const MBasicString& fileName, unsigned long sizeLimit,
                                         unsigned long fileCount, unsigned char append, const MBasicString& encoding,
                                         unsigned long interval) {
  m_fileName = fileName;
  m_sizeLimit = sizeLimit;
  m_fileCount = fileCount == 0 ? 1 : fileCount;
  m_interval = interval;
  m_append = append;
  m_encoding = encoding;
  openCurrent(append == 1);
  startPeriod();
}

MBasicString MFileSink::numberedName(unsigned long number) const {
  return number == 0 ? m_fileName : m_fileName + "." + std::to_string(number).c_str();
}

void MFileSink::openCurrent(bool append) {
  closeCurrent();
  FILE* file = std::fopen(m_fileName.c_str(), append ? "ab" : "wb");
  // In append mode the content already there counts towards the limit.
  if (file != nullptr && append && std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr) raiseOpen(m_fileName);
  m_pFile = file;
  m_position = -1;
}

void MFileSink::closeCurrent() {
  if (m_pFile == nullptr) return;
  std::fclose(m_pFile);
  m_pFile = nullptr;
}

void MFileSink::reopenIfLost() {
  if (m_pFile == nullptr) openCurrent(true);
}

void MFileSink::readClock() {
  const Clock clock = s_clock.load();
  if (clock != nullptr) {
    m_clock.setTime_t(clock());
  } else {
    m_clock.setCurrent();
  }
}

void MFileSink::startPeriod() {
  readClock();
  m_nextRollover = m_clock.getTime_t() + static_cast<long long>(m_interval);
}

bool MFileSink::checkForFileLimit(unsigned long needed) {
  // The stream is asked once per file; after that the sink counts what it wrote, which
  // saves a system call per line.
  if (m_position < 0) {
    m_position = std::ftell(m_pFile);
    if (m_position < 0) M_THROW(M_ERR_TRACE_SINK_FILE_SIZE_CHECK_ERROR, "");
  }
  const unsigned long used = static_cast<unsigned long>(m_position);
  return used > m_sizeLimit || used + needed > m_sizeLimit;
}

void MFileSink::doRolloverIfNecessary(unsigned long needed) {
  if (checkForFileLimit(needed)) swapFileNames();
  readClock();
  if (m_interval == 0 || m_clock.getTime_t() < m_nextRollover) return;
  rollOverByTime();
}

void MFileSink::swapFileNames() {
  closeCurrent();
  // Only the files up to the first missing number move (the oldest kept one is dropped
  // when all numbers are taken): the work follows the files there are, not the number
  // allowed, and an older file beyond a gap stays.
  unsigned long top = 1;
  while (top < m_fileCount - 1 && access(numberedName(top).c_str(), F_OK) == 0) ++top;
  bool moved = true;
  for (unsigned long i = top; i >= 1 && i < m_fileCount; --i) {
    if (i == m_fileCount - 1) std::remove(numberedName(i).c_str());
    const bool ok = std::rename(numberedName(i - 1).c_str(), numberedName(i).c_str()) == 0;
    if (i == 1) moved = ok;
  }
  // A current file that could not be moved away keeps its lines: writing goes on at its
  // end rather than emptying it. With one file there is nothing to keep.
  openCurrent(m_fileCount > 1 && !moved);
  if (m_interval != 0) startPeriod();
}

void MFileSink::rollOverByTime() {
  closeCurrent();
  tm fields = {};
  MDateTimeStruct::to_tm(m_clock.getTime_t(), &fields);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d%02d%02d-%02d-%02d-%02d", fields.tm_year, fields.tm_mon, fields.tm_mday,
                fields.tm_hour, fields.tm_min, fields.tm_sec);
  const MBasicString stamped = freeStampedName(m_fileName + "." + stamp);
  if (std::rename(m_fileName.c_str(), stamped.c_str()) != 0) raiseOpen(m_fileName);
  // The period starts with the move, even when the new file cannot be opened: a second
  // move in the same second would replace the stamped file.
  m_nextRollover = m_clock.getTime_t() + static_cast<long long>(m_interval);
  openCurrent(false);
}

void MFileSink::setFileName(const MBasicString& fileName) {
  if (fileName.empty()) raiseOpen(fileName);
  if (fileName == m_fileName) return;
  closeCurrent();
  m_fileName = fileName;
  startPeriod();
  // Started empty whatever the append flag: it is not the file the sink was made on.
  openCurrent(false);
}

void MFileSink::setFileEncoding(const MBasicString& encoding) {
  if (encoding.empty()) raiseOpen(encoding);
  if (encoding == m_encoding) return;
  m_encoding = encoding;
  startPeriod();
  // The lines so far stay, in a file of their own encoding.
  swapFileNames();
}

std::string MFileSink::convert(const MBasicString& text) const {
  const std::string bytes(text.data(), text.length());
  const MBasicString target = getFileEncoding();
  const char* source = MApp::s_szDefaultStringEncoding != nullptr ? MApp::s_szDefaultStringEncoding : MEncoding::M_ASCII;
  if (bytes.empty() || std::strcmp(source, target.c_str()) == 0) return bytes;
  const MStringData value(text.c_str(), source);
  unsigned int count = 0;
  const char* converted = value.data(encodingConstant(target.c_str()), &count);
  if (converted == nullptr || count == 0) raiseWrite();
  return std::string(converted, count);
}

void MFileSink::write(const MBasicString& line) {
  MBasicString text = line;
  text += "\n";
  // Converted first: a line that cannot be converted moves no file.
  const std::string converted = convert(text);
  reopenIfLost();
  doRolloverIfNecessary(text.length() + 1UL);
  put(converted, std::string());
}

void MFileSink::write(const MBasicString& line, const MTree& tree) {
  MBasicString treeText = tree.toString();
  treeText += "\n";
  const std::string first = convert(line);
  const std::string second = convert(treeText);
  reopenIfLost();
  doRolloverIfNecessary(line.length() + treeText.length() + 1UL);
  put(first, second);
}

void MFileSink::put(const std::string& first, const std::string& second) {
  // Written by count: a 16-bit encoding holds zero bytes.
  if (!writeAll(m_pFile, first) || !writeAll(m_pFile, second)) {
    m_position = -1;
    raiseWrite();
  }
  if (std::fflush(m_pFile) == 0) {
    if (m_position >= 0) m_position += static_cast<long>(first.size() + second.size());
    return;
  }
  m_position = -1;
  if (!retryWrite(first, second)) raiseWrite();
  if (m_interval != 0) startPeriod();
}

// After a failed flush the current file is reopened at its end, so the lines already in
// it stay, and the line is written again there.
bool MFileSink::retryWrite(const std::string& first, const std::string& second) {
  if (std::ferror(m_pFile) == 0) return false;
  FILE* failed = m_pFile;
  m_pFile = nullptr;
  // Its buffered bytes are the ones written again below.
  __fpurge(failed);
  std::fclose(failed);
  openCurrent(true);
  return writeAll(m_pFile, first) && writeAll(m_pFile, second) && std::fflush(m_pFile) == 0;
}
