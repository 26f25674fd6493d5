// A sink that writes trace lines to a file and keeps it from growing without bound.
//
// Size rotation: before a line is written, a line that would take the current file past
// the size limit (position + line length with its line end + 1 above the limit) first
// shifts the numbered files one up (name.2 is dropped, name.1 becomes name.2, name
// becomes name.1, for three files) and starts the plain name empty. A line longer than
// the limit is still written whole, in a file of its own.
//
// Time rotation (optional, an interval in seconds): the first line at or after the end
// of a period moves the current file to name + "." + its UTC stamp (20061130-17-05-09)
// and starts the plain name empty. One move per line however many periods passed; the
// next period counts from that line. Stamped files are never shifted, deleted or
// replaced: when the stamped name is taken (the clock went back), the move takes the
// first free of that name + ".1", ".2", ... A size rollover starts a new period too.
//
// Lines are held in the process's default string encoding and written converted into
// the sink's encoding (the same encoding passes them unchanged), every line flushed at
// once. Nothing here locks: the trace facade serialises the lines, and the setters must
// not run during a write.
//
// A sink that lost its file (a move or reopen failed) tries to reopen the current file
// for appending at every later line and raises "YXSDKC-0118" while it cannot.
#ifndef TRACE_MFILESINK_H
#define TRACE_MFILESINK_H

#include "KovUtil/MDateTimeStruct.h"
#include "trace/MSink.h"

#include <cstdio>
#include <string>

class MFileSink : public MSink {
 public:
  static const char* const s_pcClassName;  // "MFileSink"

  // The current time in seconds since 1970 UTC.
  typedef long long (*Clock)();

  // Each opens the first file, for appending when `append` is 1 and emptied otherwise;
  // a file that cannot be opened raises "YXSDKC-0118". A number of files of 0 works as 1.
  // Without an encoding the sink writes Latin-1, without an interval it rotates by size
  // alone.
  MFileSink(MApp* app, const MBasicString& fileName, const MBasicString& sinkName, unsigned long sizeLimit,
            unsigned long fileCount, unsigned char append);
  MFileSink(MApp* app, const MBasicString& fileName, const MBasicString& sinkName, unsigned long sizeLimit,
            unsigned long fileCount, unsigned long interval, const MBasicString& encoding, unsigned char append);
  MFileSink(MComponentRegistry* registry, const MBasicString& fileName, const MBasicString& sinkName,
            unsigned long sizeLimit, unsigned long fileCount, unsigned char append);
  ~MFileSink() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSink::instanceOf(name); }
  // "File Name:trace.log, File Limit:50000, #Swap Files:5".
  MBasicString getDescription() const override;

  // The line and a line end. Failures: "YXSDKC-0118" (no file), "YXSDKC-0119" (its size
  // cannot be read), "YXSDKC-0120" (not written, or converted to nothing); the string
  // converter's own errors pass.
  void write(const MBasicString& line) override;
  // The line directly followed by the tree's text form and a line end.
  void write(const MBasicString& line, const MTree& tree) override;

  virtual MBasicString getFileName() const { return m_fileName; }
  // Later lines go to the new name (started empty) and its numbered files; the files of
  // the old name stay. The same name changes nothing; an empty one raises "YXSDKC-0118".
  virtual void setFileName(const MBasicString& fileName);
  // Takes effect at the next line.
  virtual void setFileLength(unsigned long sizeLimit) { m_sizeLimit = sizeLimit; }
  // Another encoding name starts a new file by a size rollover, so that no file mixes
  // two encodings; the same name changes nothing; an empty one raises "YXSDKC-0118".
  virtual void setFileEncoding(const MBasicString& encoding);
  // The write operations take the encoding from here.
  virtual MBasicString getFileEncoding() const { return m_encoding; }
  // The current period keeps its end: on a sink made without interval the next line
  // rolls over at once.
  virtual void setTimeInterval(unsigned long seconds) { m_interval = seconds; }

  // Replaces the clock of every file sink of the process; null restores the system clock.
  static void setClock(Clock clock);

  static MFileSink* downCast(MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<MFileSink*>(sink) : nullptr;
  }
  static const MFileSink* downCast(const MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<const MFileSink*>(sink) : nullptr;
  }

 private:
  MFileSink(const MFileSink&) = delete;
  MFileSink& operator=(const MFileSink&) = delete;

  void initializeFileSinkParams(const MBasicString& fileName, unsigned long sizeLimit, unsigned long fileCount,
                                unsigned char append, const MBasicString& encoding, unsigned long interval);
  // The current file for 0, else the file name + "." + the number.
  MBasicString numberedName(unsigned long number) const;
  // Opens the current file, for appending or emptied; raises "YXSDKC-0118" and leaves
  // the sink without file when it cannot.
  void openCurrent(bool append);
  void closeCurrent();
  void reopenIfLost();
  bool checkForFileLimit(unsigned long needed);
  void doRolloverIfNecessary(unsigned long needed);
  void swapFileNames();
  void rollOverByTime();
  void startPeriod();
  void readClock();
  // The text in the sink's encoding; text that converts to nothing raises "YXSDKC-0120".
  std::string convert(const MBasicString& text) const;
  void put(const std::string& first, const std::string& second);
  bool retryWrite(const std::string& first, const std::string& second);

  MBasicString m_fileName;
  unsigned long m_sizeLimit;
  unsigned long m_fileCount;  // at least 1
  unsigned char m_append;
  unsigned long m_interval;  // seconds; 0 for none
  MBasicString m_encoding;
  FILE* m_pFile;                          // owned; null while the file is lost
  long m_position;                        // bytes in the current file; -1 until asked
  MDateTimeStruct m_clock;                // the time as last read
  long long m_nextRollover;               // seconds since 1970 UTC
};

#endif
