// The library's string of 16-bit code units (UTF-16 as the code-page converters make
// it). It mirrors MBasicString operation by operation, with these differences: units
// and counts are 16 bits wide; buffers come from the general heap (no pools, no
// locking-strategy hook); substr with a start beyond the end raises
// M_ERR_STRING_CANNOT_INITIALIZE; compare stops at the first 0 unit of either side.
//
// Units are opaque: no surrogate or normalisation logic. A 0 unit inside the text
// survives copies, concatenation and assignment from an MWString, and ends the text for
// construction from a unit pointer, comparison and substring search.
#ifndef KOVUTIL_MWSTRING_H
#define KOVUTIL_MWSTRING_H

class MWString {
 public:
  static const unsigned int npos = 0xFFFFFFFFu;
  static const unsigned int INLINE_CAPACITY = 64;

  MWString();
  // 1 to 64 keeps the inline buffer with that capacity; 0 or more than 64 takes a
  // heap buffer of capacity 64.
  explicit MWString(unsigned int capacity);
  MWString(const unsigned short* text);  // NOLINT: implicit, as for MBasicString
  MWString(const MWString& other);
  // At most `count` units from `start`, never past the end of the source; a start
  // beyond the end raises M_ERR_STRING_CANNOT_INITIALIZE.
  MWString(const unsigned short* text, unsigned int start, unsigned int count);
  MWString(const MWString& other, unsigned int start, unsigned int count);
  virtual ~MWString();

  const unsigned short* data() const { return m_pBuffer; }
  unsigned int numChars() const { return m_uiCount; }
  unsigned int numBytes() const { return 2 * m_uiCount; }

  MWString& operator=(unsigned short unit);
  MWString& operator=(const unsigned short* text);
  MWString& operator=(const MWString& other);

  bool isEqual(const unsigned short* text) const;
  bool isEqual(unsigned short unit) const { return m_uiCount == 1 && m_pBuffer[0] == unit; }
  bool isEqual(const MWString& other) const;
  bool operator!=(const unsigned short* text) const { return !isEqual(text); }
  bool operator!=(const MWString& other) const { return !isEqual(other); }

  MWString operator+(unsigned short unit) const;
  MWString operator+(const unsigned short* text) const;
  MWString& operator+=(const unsigned short* text);
  MWString& operator+=(unsigned short unit);
  MWString& operator+=(const MWString& other);

  unsigned int find(unsigned short unit, unsigned int start = 0) const;
  unsigned int find(const MWString& pattern, unsigned int start = 0) const;
  unsigned int find_last_of(unsigned short unit, unsigned int start = npos) const;
  unsigned int find_first_not_of(unsigned short unit, unsigned int start = 0) const;
  unsigned int find_last_not_of(unsigned short unit, unsigned int start = npos) const;

  MWString substr(unsigned int start = 0, unsigned int count = npos) const;
  MWString& erase(unsigned int start = 0, unsigned int count = npos);
  MWString& replace(unsigned int start, unsigned int count, const unsigned short* text);
  MWString& insert(unsigned int start, const unsigned short* text);
  int compare(unsigned int start, unsigned int count, const MWString& other) const;

 private:
  friend struct MWStringInspector;  // lets tests observe the storage

  void init(const unsigned short* source, unsigned int count, unsigned int requested);
  void grow(unsigned int needed);
  void append(const unsigned short* units, unsigned int count);
  void replaceStep(unsigned int start, unsigned int count, const unsigned short* text, unsigned int limit);

  unsigned short* m_pBuffer;
  unsigned short m_auInline[INLINE_CAPACITY + 1];
  unsigned int m_uiCount;
  unsigned int m_uiCapacity;
  unsigned char m_ucHeap;
};

#endif
