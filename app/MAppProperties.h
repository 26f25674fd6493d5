// What an adapter program fills before it constructs its application: names, URLs, the
// kind of body, threading, the default string encoding, its command line and, through
// "-system:propfile", a properties file of key/value lines read at once.
//
// The application keeps a pointer to this object, not a copy, so it must outlive the
// application. Nothing here locks: it is filled and read on the adapter's thread during
// construction and start-up, and only read afterwards.
//
// Two stores: the property bag behind the MPropertyBag interface, and the maps behind
// set/get. Keys put through one are not seen through the other.
//
// Properties file: one entry per line, the key ending at the first unescaped blank, ":"
// or "="; "#" or "!" first on a line makes a comment; backslash escapes (\t, \r, \n, a
// backslash before a line end continues the line, before anything else the character
// itself). Values beginning "#!" are encrypted (HttpsRequestManager's form), other
// values beginning "#" obfuscated (ObfuscationEngine); both are stored in clear.
#ifndef APP_MAPPPROPERTIES_H
#define APP_MAPPPROPERTIES_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "metadata/MPropertyBag.h"

class MProperties;
class SubstitutionPair;

// True when the text begins with "#!", the encrypted form.
bool isEncrypted(const MBasicString& text);
// The clear text of a value in the encrypted form (which it expects, without testing).
// A value that does not decrypt under the library's key raises M_ERR_OBFUSCATE.
MBasicString decrypt(const MBasicString& text);

class MAppProperties : public MPropertyBag {
 public:
  static const MBasicString USERNAME;           // "kovra.username"
  static const MBasicString PASSWORD;           // "kovra.password"
  static const MBasicString REPOURL;            // "kovra.repoURL"
  static const MBasicString CONFIGURL;          // "kovra.configURL"
  static const MBasicString INSTANCEID;         // "kovra.instanceId"
  static const MBasicString PROPFILE;           // "kovra.propFile"
  static const MBasicString APPNAME;            // "kovra.appName"
  static const MBasicString APPVERSION;         // "kovra.appVersion"
  static const MBasicString APPINFO;            // "kovra.appInfo"
  static const MBasicString CLIENTVAR;          // "kovra.clientvar"
  static const MBasicString SHOWBANNER;         // "kovra.showBanner"
  static const MBasicString JMSRECONNECTCOUNT;  // "kovra.jmsreconnectcount"
  static const MBasicString JMSRECONNECTDELAY;  // "kovra.jmsreconnectdelay"
  static const MBasicString NULL_STR;           // "NULL_STRING"
  static const MBasicString MESSAGEFORMAT;      // "kovra.messageFormat"
  static const MBasicString YXQVMSG;            // "yxqvmsg"
  static const MBasicString XMLQVMSG;           // "xmlqvmsg"
  static const MBasicString XMLJMSMSG;          // "xmljmsmsg"
  static const MBasicString XSDGENERATION;      // "kovra.xsdGeneration"
  static const MBasicString XSDGENERATIONON;    // "on"
  static const MBasicString XSDGENERATIONOFF;   // "off"
  static const MBasicString DEDICATEDVREKTHREAD;  // "kovra.dedicatedVrekThread"
  static const MBasicString VREKMICROAGENTNAME;   // "kovra.vrek.microagent.name"
  static const MBasicString VREKUPTIMEDATATYPE;   // "kovra.vrekUptimeDataType"
  static const MBasicString JMS_REPLY_TIMEOUT;    // "kovra.jmsReplyTimeout." + a subscriber name

  // A file at or above this size is refused whole (M_ERR_PROPERTIES_FILE_OPEN_ERROR).
  static const unsigned long MAX_PROPERTIES_FILE_BYTES = 1048576;

  MAppProperties();
  ~MAppProperties() override;

  // The property bag.
  MBasicString getProperty(const MBasicString& name) const override;
  bool getProperty(const MBasicString& name, MBasicString& value) const override;
  unsigned int numProperties() const override;
  MPropertyEnumerator* newPropertyEnumerator() const override;
  void setProperty(const MBasicString& name, const MBasicString& value) override;

  // Inserts or replaces the key in the properties map.
  bool set(const MBasicString& key, const MBasicString& value);
  // The command-line map first, then the properties map; false, `value` untouched, when
  // neither holds the key.
  bool get(const MBasicString& key, MBasicString& value) const;

  void setAppName(const MBasicString& value) { set(APPNAME, value); }
  void setAppVersion(const MBasicString& value) { set(APPVERSION, value); }
  void setAppInfo(const MBasicString& value) { set(APPINFO, value); }
  void setConfigURL(const MBasicString& value) { set(CONFIGURL, value); }
  void setRepoURL(const MBasicString& value) { set(REPOURL, value); }
  // The value of the key, or the empty text; valid until the key is set again.
  const MBasicString& getAppName() const { return lookup(APPNAME); }
  const MBasicString& getAppVersion() const { return lookup(APPVERSION); }
  const MBasicString& getAppInfo() const { return lookup(APPINFO); }
  const MBasicString& getConfigURL() const { return lookup(CONFIGURL); }
  const MBasicString& getRepoURL() const { return lookup(REPOURL); }

  void setConfigProperties(MProperties* properties) { m_pConfigProperties = properties; }
  MProperties* getConfigProperties() const { return m_pConfigProperties; }
  void setMultiThreaded(bool multiThreaded) { m_bMultiThreaded = multiThreaded; }
  bool isMultiThreaded() const { return m_bMultiThreaded; }
  void setDefaultStringEncoding(const char* encoding) { m_szDefaultStringEncoding = encoding; }
  const char* getDefaultStringEncoding() const { return m_szDefaultStringEncoding; }
  // 1 the thin body, 2 no body (refused by MApp), anything else the default body.
  void setAppType(unsigned int type) { m_uiAppType = type; }
  unsigned int getAppType() const { return m_uiAppType; }
  long getArgc() const { return m_lArgc; }
  char** getArgv() const { return m_ppArgv; }
  // The client variables of the properties file in file order, or null.
  MList<SubstitutionPair*>* getClientVarList() const { return m_pClientVars; }

  // Keeps argc and argv (not copied) and reads the properties file named by the first
  // "-system:propfile" option, else by the key "kovra.propFile". A file that cannot be
  // opened ends the process with status 1 after a message on standard output.
  void setCommandLine(long argc, char** argv);
  // Reads one properties file into the properties map; see the file comment. A read
  // error or a file of MAX_PROPERTIES_FILE_BYTES or more raises
  // M_ERR_PROPERTIES_FILE_OPEN_ERROR and stores nothing; a protected value that does not
  // open raises M_ERR_OBFUSCATE, keeping the entries stored before it.
  void parsePropertiesFile(const char* path);
  // The same reader over text already in memory (which ends at its first NUL byte).
  void parsePropertiesText(const char* text, unsigned long length);

  // Name and version present and not empty; message format, XSD generation and the
  // dedicated micro-agent thread, when present, one of their values (any case).
  bool validate() const;
  // Every main setting, the password as eight asterisks.
  MBasicString toString() const;

  // The clear text of a stored value: unchanged unless it begins with "#". A protected
  // value that does not open raises M_ERR_OBFUSCATE with "CHECK " and `key`, never the
  // stored text.
  static MBasicString DeObfuscate(const MBasicString& value, const MBasicString& key = MBasicString());

  // Stores one entry read from the file: the listed keys under their own spelling with
  // the value trimmed of spaces, the reply time-outs trimmed, the client variables also
  // into the client-variable list.
  void AddToPropertyMap(const MBasicString& key, const MBasicString& value);
  // When `key` equals `canonical` in any case: stores the trimmed clear value under
  // `canonical` and answers true.
  bool AddNormalizedPair(const MBasicString& canonical, const MBasicString& key, const MBasicString& value);
  // `part` anywhere in `text`, ASCII letters compared without case.
  static bool caseInsensitiveFind(const MBasicString& text, const MBasicString& part);

 private:
  MAppProperties(const MAppProperties&) = delete;
  MAppProperties& operator=(const MAppProperties&) = delete;

  const MBasicString& lookup(const MBasicString& key) const;

  long m_lArgc;
  char** m_ppArgv;  // not owned
  bool m_bMultiThreaded;
  MProperties* m_pConfigProperties;  // not owned
  MPropertyBagImpl m_propertyBag;
  unsigned int m_uiAppType;
  const char* m_szDefaultStringEncoding;  // not owned
  MMap<MBasicString, MBasicString>* m_pProperties;       // owned
  MMap<MBasicString, MBasicString>* m_pCommandLineMap;   // owned
  MBasicString m_empty;
  MList<SubstitutionPair*>* m_pClientVars;  // owned with its pairs; null until the first
};

#endif
