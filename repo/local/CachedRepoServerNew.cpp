// New instances: the in-memory server fills one with the scalar type objects through a
// temporary client of its own, in one commit.
#include "repo/CachedRepoServer.h"

#include "KovUtil/MHeap.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MRepoMemoryClient.h"
#include "repo/RepoException.h"

#include <cstring>
#include <memory>

// The trailing slash matters: populateFamilyDataTypes appends the family and type straight to this
// text to form an object name.
const MBasicString CachedRepoServer::SCALAR_LOCATION("/kovra/public/scalar/");

// Each row is family, type name and Java class; an empty third column means no class is recorded
// for the type. The unsigned types up to ui4 map to the next wider signed class, as Java has no
// unsigned numbers: a ui2 of 65535 overflows a Short but fits an Integer. When rows are added or
// removed, YXTYPES_LENGTH has to follow: too small does not compile, too large leaves blank rows
// that would still be turned into objects.
const MBasicString CachedRepoServer::YXTYPES[YXTYPES_LENGTH][3] = {
    {"yx", "any", ""},
    {"yx", "binary", "java.lang.Byte[]"},
    {"yx", "boolean", "java.lang.Boolean"},
    {"yx", "byte", "java.lang.Byte"},
    {"yx", "char", "java.lang.String"},
    {"yx", "date", "java.util.Date"},
    {"yx", "dateTime", "java.util.Date"},
    {"yx", "dateTime.tz", ""},
    {"yx", "i1", "java.lang.Short"},
    {"yx", "i2", "java.lang.Short"},
    {"yx", "i4", "java.lang.Integer"},
    {"yx", "i8", "java.lang.Long"},
    {"yx", "interval", ""},
    {"yx", "r4", "java.lang.Float"},
    {"yx", "r8", "java.lang.Double"},
    {"yx", "string", "java.lang.String"},
    {"yx", "time", "java.util.Date"},
    {"yx", "ui1", "java.lang.Short"},
    {"yx", "ui2", "java.lang.Integer"},
    {"yx", "ui4", "java.lang.Long"},
    {"yx", "ui8", "java.lang.Long"},
    {"yx", "void", ""},
};

// The same type word can mean different widths per family, so rows cannot be copied between
// tables: long is an Integer here and in the CORBA table, but a Long in the Java one.
const MBasicString CachedRepoServer::COMTYPES[COMTYPES_LENGTH][3] = {
    {"com", "BOOL", "java.lang.Boolean"},   {"com", "BSTR", "java.lang.String"},
    {"com", "CY", "java.lang.BigDecimal"},  {"com", "DATE", "java.util.Date"},
    {"com", "double", "java.lang.Double"},  {"com", "float", "java.lang.Float"},
    {"com", "int", "java.lang.Integer"},    {"com", "long", "java.lang.Integer"},
    {"com", "short", "java.lang.Short"},    {"com", "uchar", "java.lang.Short"},
    {"com", "uint", "java.lang.Long"},      {"com", "ulong", "java.lang.Long"},
    {"com", "ushort", "java.lang.Integer"}, {"com", "VARIANT_BOOL", "java.lang.Short"},
};

// ulonglong shares java.lang.Long with longlong because no wider class is used, so its values
// above 9223372036854775807 have no positive Long equivalent.
const MBasicString CachedRepoServer::CORBATYPES[CORBATYPES_LENGTH][3] = {
    {"corba", "any", ""},
    {"corba", "boolean", "java.lang.Boolean"},
    {"corba", "char", "java.lang.Character"},
    {"corba", "double", "java.lang.Double"},
    {"corba", "float", "java.lang.Float"},
    {"corba", "long", "java.lang.Integer"},
    {"corba", "longlong", "java.lang.Long"},
    {"corba", "octet", "java.lang.Byte"},
    {"corba", "short", "java.lang.Short"},
    {"corba", "string", "java.lang.String"},
    {"corba", "ulong", "java.lang.Long"},
    {"corba", "ulonglong", "java.lang.Long"},
    {"corba", "ushort", "java.lang.Integer"},
    {"corba", "wchar", "java.lang.Character"},
    {"corba", "wstring", "java.lang.String"},
};

const MBasicString CachedRepoServer::JAVATYPES[JAVATYPES_LENGTH][3] = {
    {"java", "boolean", "java.lang.Boolean"}, {"java", "byte", "java.lang.Byte"},
    {"java", "char", "java.lang.Character"},  {"java", "double", "java.lang.Double"},
    {"java", "float", "java.lang.Float"},     {"java", "int", "java.lang.Integer"},
    {"java", "long", "java.lang.Long"},       {"java", "short", "java.lang.Short"},
    {"java", "string", "java.lang.String"},
};

// Type names go into object names unchanged, spaces included: DOUBLE PRECISION is stored under
// /kovra/public/scalar/sql/DOUBLE PRECISION.
const MBasicString CachedRepoServer::SQLTYPES[SQLTYPES_LENGTH][3] = {
    {"sql", "BIGINT", "java.lang.Long"},
    {"sql", "BIT", "java.lang.Boolean"},
    {"sql", "DATE", "java.sql.Date"},
    {"sql", "DOUBLE PRECISION", "java.lang.Double"},
    {"sql", "FLOAT", "java.lang.Float"},
    {"sql", "INTEGER", "java.lang.Integer"},
    {"sql", "LONGVARBINARY", "java.lang.Byte[]"},
    {"sql", "LONGVARCHAR", "java.lang.String"},
    {"sql", "REAL", "java.lang.Float"},
    {"sql", "SMALLINT", "java.lang.Short"},
    {"sql", "TIME", "java.sql.Time"},
    {"sql", "TIMESTAMP", "java.sql.Timestamp"},
    {"sql", "TINYINT", "java.lang.Short"},
    {"sql", "VARBINARY", "java.lang.Byte[]"},
    {"sql", "VARCHAR", "java.lang.String"},
};

namespace {

const char kInitializingUser[] = "/Initializing";

}  // namespace

// Throws for a name that could leave the instance directory or be cut short as a file name. An
// empty name passes, so callers test for that first.
void CachedRepoServer::checkInstanceName(const MBasicString& name) {
  // The name becomes a file name in a directory of instances: it must stay one.
  const bool embeddedNul = std::strlen(name.c_str()) != name.length();
  // strlen stops at the first NUL while length() counts on, so a, NUL, b gives 1 against 3 and is
  // refused; the system calls would otherwise see only "a".
  if (embeddedNul || name == "." || name == ".." || name.find_first_of('/') != MBasicString::npos) {
    MBasicString shown;
    // Each NUL is shown as a question mark, so the message is not cut off in the middle of the
    // name.
    for (unsigned int i = 0; i < name.length(); ++i) shown += name[i] != '\0' ? name[i] : '?';
    throw OperationFailedException("invalid instance name " + shown);
  }
}

// Creates one scalar object per row through the client and leaves the commit to the caller. The
// row yx, i4, java.lang.Integer becomes /kovra/public/scalar/yx/i4 with five attributes; yx, any
// has an empty class and gets four.
int CachedRepoServer::populateFamilyDataTypes(KovRepoClient* client, const MBasicString (*table)[3], int rows) {
  for (int i = 0; i < rows; ++i) {
    const MBasicString* row = table[i];
    // Built afresh for each row, so attributes of one type cannot pile up on the next.
    KovRepoAssoc data;
    data.append(MBasicString("family"), row[0]);
    data.append(MBasicString("type"), row[1]);
    data.append(MBasicString("dataTypeName"), row[1]);
    data.append(MBasicString("objectType"), MBasicString("scalar"));
    if (!row[2].empty()) data.append(MBasicString("javaClass"), row[2]);
    client->createObject(MGlobalName(SCALAR_LOCATION + row[0] + "/" + row[1]), &data);
  }
  return rows;
}

// Adds the 75 rows listed in the five tables to the client's pending work; nothing is committed
// here, so createNewInstance can commit them together.
void CachedRepoServer::populatePrimitiveDataTypes(KovRepoClient* client) {
  populateFamilyDataTypes(client, YXTYPES, YXTYPES_LENGTH);
  populateFamilyDataTypes(client, COMTYPES, COMTYPES_LENGTH);
  populateFamilyDataTypes(client, CORBATYPES, CORBATYPES_LENGTH);
  populateFamilyDataTypes(client, JAVATYPES, JAVATYPES_LENGTH);
  populateFamilyDataTypes(client, SQLTYPES, SQLTYPES_LENGTH);
}

// Checks the name, stores the description, then adds the scalar types through a client that lives
// only for this call. The new name and description are set after the commit, so a failure while
// the types are created skips both.
void CachedRepoServer::createNewInstance(KovRepoInstanceInfo& info) {
  const MBasicString name = info.getProperty(KovRepoInstanceInfo::INSTANCE_NAME);
  if (name.empty()) throw OperationFailedException("missing instance name");
  checkInstanceName(name);
  // Runs before the client exists, so an exception from here needs no clean-up.
  initInstanceInfo(info);
  // Stays null if the allocation itself throws, which is why both clean-up paths test it.
  MRepoMemoryClient* client = nullptr;
  MBasicString failure;
  bool failed = false;
  try {
    client = MHeapNew<MRepoMemoryClient>(this);
    client->setUser(MGlobalName(MBasicString(kInitializingUser)));
    populatePrimitiveDataTypes(client);
    client->commit();
    setInstanceInfo(info);
    setInstanceName(name);
  } catch (RepoException& e) {
    // Only the message is kept: the client is released first and a plain RepoException is thrown
    // at the end, so callers cannot tell the original subclass.
    failure = e.getMessage();
    failed = true;
  } catch (...) {
    if (client != nullptr) releaseTemporaryClient(client);
    throw;
  }
  if (client != nullptr) releaseTemporaryClient(client);
  if (failed) throw RepoException(failure);
}

// Order matters: the user id is read and the client is taken off the server while it still exists,
// and it is detached before the delete.
void CachedRepoServer::releaseTemporaryClient(MRepoMemoryClient* client) {
  // Whatever the client left uncommitted (after a failure) goes with its id, so that no
  // reservation stays locked by a client that is gone; the server stays.
  dropClientId(client->getUserId(), 3);
  removeClient(*client);
  client->detachServer();
  delete client;
}
