// The transaction library's ODBC companion: controls whose transactions also run on a
// database connection, with the transaction id table that makes publication survive a
// crash between the database commit and the bus.
//
// Table rows: (txid, seq, kind, sender, pid, msgid, subject, reply, body). kind 0 is a
// message to publish (body: its byte image; subject and reply its subjects); kind 1 a
// confirmation (no body); kind 2 a listener registered with the sender for a subject
// when the transaction committed (its name in reply, msgid "listener": some databases
// store an empty text as NULL; no body). pid is the process's that answers for the
// rows: rows of another process that still runs are never taken up. A transaction's
// rows stay until every listener confirmed its messages, so that whatever a crash cuts
// short is sent again.
//
// Every value reaches the database as a bound parameter; the table's name, the only
// text put into a statement, must be an SQL identifier.
#include "kovqvtxodbc.h"

#include "PlatformBarrier.h"
#include "kovqvtxStore.h"

#include <sql.h>
#include <sqlext.h>

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

kovqvtx_status exceptionStatus() noexcept {
  static const PlatformExceptionStatuses statuses{KOVQVTX_NO_MEMORY, KOVQVTX_NO_MEMORY, KOVQVTX_INTERNAL_ERROR};
  return platformExceptionStatus(statuses, [](const char* what) noexcept {
    std::fprintf(stderr, "kovqvtxodbc: internal error: %s\n", what);
  });
}

struct Store {
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::string table;
};

// What this process knows beyond one store: the transactions between their database
// commit and their removal (not to be taken up by a CreateODBC meanwhile), and the
// confirmations a crash interrupted (name of the listening transport, message id).
struct Shared {
  std::mutex mu;
  std::set<std::string> inFlight;
  std::set<std::pair<std::string, std::string>> confirmed;
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The driver's diagnostics go to standard error: a status cannot carry them.
void report(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  std::fprintf(stderr, "kovqvtxodbc: %s failed", what);
  SQLCHAR state[6], text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; ok(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len)); ++i) {
    std::fprintf(stderr, "; %s: %s", reinterpret_cast<char*>(state), reinterpret_cast<char*>(text));
  }
  std::fputc('\n', stderr);
}

// A statement of our own over the connection, freed when it goes.
class Stmt {
 public:
  explicit Stmt(SQLHDBC dbc) {
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) {
      report(SQL_HANDLE_DBC, dbc, "allocating a statement");
      h_ = SQL_NULL_HSTMT;
    }
  }
  ~Stmt() {
    if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  SQLHSTMT get() const { return h_; }
  bool valid() const { return h_ != SQL_NULL_HSTMT; }

  bool prepare(const std::string& sql) {
    if (ok(SQLPrepare(h_, sqlText(sql), SQL_NTS))) return true;
    report(SQL_HANDLE_STMT, h_, "preparing a statement");
    return false;
  }
  // Binds text (null: SQL NULL); the text must outlive execute().
  bool text(SQLUSMALLINT n, const char* v) {
    lens_[n] = v ? SQL_NTS : SQL_NULL_DATA;
    return ok(SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, v ? std::strlen(v) + 1 : 1, 0,
                               const_cast<char*>(v ? v : ""), 0, &lens_[n]));
  }
  bool integer(SQLUSMALLINT n, const SQLINTEGER* v) {
    lens_[n] = 0;
    return ok(SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, const_cast<SQLINTEGER*>(v),
                               0, nullptr));
  }
  bool bytes(SQLUSMALLINT n, const void* v, SQLLEN size) {
    lens_[n] = v ? size : SQL_NULL_DATA;
    return ok(SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size > 0 ? size : 1, 0,
                               const_cast<void*>(v ? v : ""), size, &lens_[n]));
  }
  bool execute(const char* what) {
    SQLRETURN r = SQLExecute(h_);
    if (ok(r) || r == SQL_NO_DATA) return true;
    report(SQL_HANDLE_STMT, h_, what);
    return false;
  }
  bool direct(const std::string& sql, const char* what, bool quiet = false) {
    SQLRETURN r = SQLExecDirect(h_, sqlText(sql), SQL_NTS);
    if (ok(r) || r == SQL_NO_DATA) return true;
    if (!quiet) report(SQL_HANDLE_STMT, h_, what);
    return false;
  }

 private:
  static SQLCHAR* sqlText(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }
  SQLHSTMT h_ = SQL_NULL_HSTMT;
  SQLLEN lens_[16] = {};
};

bool autocommit(SQLHDBC dbc, bool on) {
  SQLRETURN r = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  if (ok(r)) return true;
  report(SQL_HANDLE_DBC, dbc, on ? "turning autocommit on" : "turning autocommit off");
  return false;
}

bool endTransaction(SQLHDBC dbc, bool commit) {
  bool done = ok(SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!done) report(SQL_HANDLE_DBC, dbc, commit ? "commit" : "rollback");
  // Work outside a transaction commits as it goes, as before Begin.
  return autocommit(dbc, true) && done;
}

// Letters, digits and "_" (not first a digit), with one optional "schema." before.
bool isSqlIdentifier(const char* name) {
  auto part = [](const char*& p) {
    if (!(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
    return true;
  };
  const char* p = name;
  if (!part(p)) return false;
  if (*p == '.') {
    ++p;
    if (!part(p)) return false;
  }
  return *p == '\0';
}

bool liveElsewhere(long pid) {
  if (pid == static_cast<long>(getpid()) || pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// ---- Hooks ------------------------------------------------------------------------------

kovqvtx_status storeBegin(void* s) {
  return autocommit(static_cast<Store*>(s)->dbc, false) ? KOVQVTX_OK : KOVQVTX_DB_ERROR;
}

bool deleteTransaction(SQLHDBC dbc, const std::string& table, const char* txId) {
  Stmt stmt(dbc);
  return stmt.valid() && stmt.prepare("DELETE FROM " + table + " WHERE txid = ?") && stmt.text(1, txId) &&
         stmt.execute("removing rows of the transaction id table");
}

kovqvtx_status storeCommit(void* s, const char* txId, const kovqvtxStoreRow* rows, unsigned int count,
                           const char* const* settled, unsigned int settledCount) try {
  Store& st = *static_cast<Store*>(s);
  bool written = true;
  for (unsigned int i = 0; written && i < settledCount; ++i) written = deleteTransaction(st.dbc, st.table, settled[i]);
  if (written && count > 0) {
    Stmt stmt(st.dbc);
    written = stmt.valid() && stmt.prepare("INSERT INTO " + st.table +
                                           " (txid, seq, kind, sender, pid, msgid, subject, reply, body)"
                                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const SQLINTEGER pid = static_cast<SQLINTEGER>(getpid());
    for (unsigned int i = 0; written && i < count; ++i) {
      const kovqvtxStoreRow& r = rows[i];
      const SQLINTEGER seq = static_cast<SQLINTEGER>(i), kind = r.kind;
      const char* subject = nullptr;
      const char* reply = nullptr;
      const void* body = nullptr;
      uint32_t size = 0;
      if (r.message) {
        if (kovqvMsg_GetAsBytes(r.message, &body, &size) != KOVQV_OK) {
          written = false;
          break;
        }
        kovqvMsg_GetSendSubject(r.message, &subject);
        kovqvMsg_GetReplySubject(r.message, &reply);
      } else if (r.kind == 2) {
        subject = r.subject;
        reply = r.listener;
      }
      written = stmt.text(1, txId) && stmt.integer(2, &seq) && stmt.integer(3, &kind) && stmt.text(4, r.sender) &&
                stmt.integer(5, &pid) && stmt.text(6, r.messageId) && stmt.text(7, subject) &&
                stmt.text(8, reply) && stmt.bytes(9, body, static_cast<SQLLEN>(size)) &&
                stmt.execute("writing the transaction id table");
    }
  }
  if (!written) {
    endTransaction(st.dbc, false);
    return KOVQVTX_DB_ERROR;
  }
  {
    std::lock_guard<std::mutex> lk(shared().mu);
    shared().inFlight.insert(txId);
  }
  if (!endTransaction(st.dbc, true)) {
    std::lock_guard<std::mutex> lk(shared().mu);
    shared().inFlight.erase(txId);
    return KOVQVTX_DB_ERROR;
  }
  std::lock_guard<std::mutex> lk(shared().mu);
  for (unsigned int i = 0; i < settledCount; ++i) shared().inFlight.erase(settled[i]);
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

kovqvtx_status storeForget(void* s, const char* txId) try {
  Store& st = *static_cast<Store*>(s);
  bool done = deleteTransaction(st.dbc, st.table, txId);
  std::lock_guard<std::mutex> lk(shared().mu);
  // Rows that could not go are taken up by a later CreateODBC.
  shared().inFlight.erase(txId);
  return done ? KOVQVTX_OK : KOVQVTX_DB_ERROR;
} catch (...) {
  return exceptionStatus();
}

kovqvtx_status storeRollback(void* s) {
  return endTransaction(static_cast<Store*>(s)->dbc, false) ? KOVQVTX_OK : KOVQVTX_DB_ERROR;
}

void storeDestroy(void* s) { delete static_cast<Store*>(s); }

int storeConfirmedBefore(const char* name, const char* messageId) {
  std::lock_guard<std::mutex> lk(shared().mu);
  return shared().confirmed.erase(std::make_pair(std::string(name), std::string(messageId))) != 0 ? 1 : 0;
}

const kovqvtxStoreHooks kHooks = {storeBegin, storeCommit, storeForget, storeRollback, storeDestroy,
                                  storeConfirmedBefore};

// ---- Taking up what a crash left ---------------------------------------------------------

struct LeftRow {
  std::string txid;
  int kind = 0;
  long pid = 0;
  std::string msgid, subject, reply;
  bool hasSubject = false, hasReply = false;
  std::vector<unsigned char> body;
};

bool readText(SQLHSTMT h, SQLUSMALLINT col, std::string& out, bool* present = nullptr) {
  char buf[512];
  SQLLEN len = 0;
  out.clear();
  for (;;) {
    SQLRETURN r = SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &len);
    if (r == SQL_NO_DATA) break;
    if (!ok(r)) return false;
    if (len == SQL_NULL_DATA) {
      if (present) *present = false;
      return true;
    }
    const size_t got = (len == SQL_NO_TOTAL || len >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1
                                                                                     : static_cast<size_t>(len);
    out.append(buf, got);
    if (r == SQL_SUCCESS) break;
  }
  if (present) *present = true;
  return true;
}

bool readBytes(SQLHSTMT h, SQLUSMALLINT col, std::vector<unsigned char>& out) {
  unsigned char buf[4096];
  SQLLEN len = 0;
  out.clear();
  for (;;) {
    SQLRETURN r = SQLGetData(h, col, SQL_C_BINARY, buf, sizeof buf, &len);
    if (r == SQL_NO_DATA) break;
    if (!ok(r)) return false;
    if (len == SQL_NULL_DATA) return true;
    const size_t got = (len == SQL_NO_TOTAL || len > static_cast<SQLLEN>(sizeof buf)) ? sizeof buf
                                                                                    : static_cast<size_t>(len);
    out.insert(out.end(), buf, buf + got);
    if (r == SQL_SUCCESS) break;
  }
  return true;
}

bool readLeftRows(const Store& st, const std::string& sender, std::vector<LeftRow>& rows) {
  Stmt stmt(st.dbc);
  if (!stmt.valid() || !stmt.prepare("SELECT txid, kind, pid, msgid, subject, reply, body FROM " + st.table +
                                     " WHERE sender = ? ORDER BY txid, seq") ||
      !stmt.text(1, sender.c_str()) || !stmt.execute("reading the transaction id table")) {
    return false;
  }
  for (;;) {
    SQLRETURN r = SQLFetch(stmt.get());
    if (r == SQL_NO_DATA) return true;
    if (!ok(r)) {
      report(SQL_HANDLE_STMT, stmt.get(), "reading the transaction id table");
      return false;
    }
    LeftRow row;
    SQLINTEGER kind = 0, pid = 0;
    SQLLEN ind = 0;
    if (!readText(stmt.get(), 1, row.txid) || !ok(SQLGetData(stmt.get(), 2, SQL_C_SLONG, &kind, 0, &ind)) ||
        !ok(SQLGetData(stmt.get(), 3, SQL_C_SLONG, &pid, 0, &ind)) || !readText(stmt.get(), 4, row.msgid) ||
        !readText(stmt.get(), 5, row.subject, &row.hasSubject) ||
        !readText(stmt.get(), 6, row.reply, &row.hasReply) || !readBytes(stmt.get(), 7, row.body)) {
      report(SQL_HANDLE_STMT, stmt.get(), "reading the transaction id table");
      return false;
    }
    row.kind = kind;
    row.pid = pid;
    rows.push_back(std::move(row));
  }
}

// Makes the rows of a transaction this process answers for now.
bool adoptTransaction(const Store& st, const std::string& txId) {
  Stmt stmt(st.dbc);
  const SQLINTEGER pid = static_cast<SQLINTEGER>(getpid());
  return stmt.valid() && stmt.prepare("UPDATE " + st.table + " SET pid = ? WHERE txid = ?") &&
         stmt.integer(1, &pid) && stmt.text(2, txId.c_str()) && stmt.execute("taking up the transaction id table");
}

// Takes up one transaction of `sender` that a crash left: registers the listeners it had
// with the sender again, publishes its messages and remembers its confirmations. Its
// rows go at once when it sent nothing, else once its listeners confirmed what it sent.
void takeUpTransaction(const Store& st, kovqvtxControl control, const std::string& sender,
                       const std::vector<const LeftRow*>& rows) {
  const std::string& txId = rows.front()->txid;
  for (const LeftRow* r : rows) {
    if (r->kind == 2 && r->hasSubject && r->hasReply) {
      kovqvtxInternal_AddListener(sender.c_str(), r->reply.c_str(), r->subject.c_str());
    }
  }
  // Owned before anything is published: a process started meanwhile leaves it alone.
  if (!adoptTransaction(st, txId)) return;
  {
    std::lock_guard<std::mutex> lk(shared().mu);
    shared().inFlight.insert(txId);
  }
  bool ok = true;
  std::vector<kovqvtxPublished> sent;
  for (const LeftRow* r : rows) {
    if (r->kind == 0) {
      kovqvMsg* m = nullptr;
      if (kovqvMsg_CreateFromBytes(&m, r->body.data(), static_cast<uint32_t>(r->body.size())) != KOVQV_OK) {
        std::fprintf(stderr, "kovqvtxodbc: message %s of transaction %s does not decode; kept in the table\n",
                     r->msgid.c_str(), txId.c_str());
        ok = false;
        continue;
      }
      if (r->hasSubject) kovqvMsg_SetSendSubject(m, r->subject.c_str());
      if (r->hasReply) kovqvMsg_SetReplySubject(m, r->reply.c_str());
      uint64_t seq = 0;
      if (kovqvtxInternal_Republish(sender.c_str(), m, &seq) != KOVQVTX_OK) {
        ok = false;
      } else {
        sent.push_back(kovqvtxPublished{sender.c_str(), r->subject.c_str(), seq});
      }
      kovqvMsg_Destroy(m);
    } else if (r->kind == 1) {
      std::lock_guard<std::mutex> lk(shared().mu);
      shared().confirmed.insert(std::make_pair(sender, r->msgid));
    }
  }
  if (ok && sent.empty()) {
    deleteTransaction(st.dbc, st.table, txId.c_str());
  } else if (ok && kovqvtxInternal_Await(control, txId.c_str(), sent.data(),
                                         static_cast<unsigned int>(sent.size())) == KOVQVTX_OK) {
    return;  // the control removes the rows once they are confirmed
  }
  // Removed, or left whole for a later CreateODBC (what went out may then come twice).
  std::lock_guard<std::mutex> lk(shared().mu);
  shared().inFlight.erase(txId);
}

// Takes up what a crash left of `sender`'s transactions.
void takeUp(const Store& st, kovqvtxControl control, const std::string& sender) {
  std::vector<LeftRow> rows;
  if (!readLeftRows(st, sender, rows)) return;
  for (size_t i = 0; i < rows.size();) {
    size_t end = i;
    std::vector<const LeftRow*> tx;
    bool skip = false;
    for (; end < rows.size() && rows[end].txid == rows[i].txid; ++end) {
      tx.push_back(&rows[end]);
      skip = skip || liveElsewhere(rows[end].pid);
    }
    {
      std::lock_guard<std::mutex> lk(shared().mu);
      skip = skip || shared().inFlight.count(rows[i].txid) != 0;
    }
    if (!skip) takeUpTransaction(st, control, sender, tx);
    i = end;
  }
}

}  // namespace

extern "C" kovqvtx_status kovqvtxControl_CreateODBC(kovqvtxControl* control, void* henv, void* hdbc, void* hstmt,
                                                    const char* table, unsigned int option) try {
  (void)henv;
  (void)hstmt;  // the caller's statement stays untouched
  if (!control || !hdbc || !table || option > 1) return KOVQVTX_INVALID_ARG;
  if (!isSqlIdentifier(table)) return KOVQVTX_BAD_TABLE_NAME;
  kovqvtx_status s = kovqvtxInternal_RegisterStore(&kHooks);
  if (s != KOVQVTX_OK) return s;
  std::unique_ptr<Store> owned(new Store);
  Store* st = owned.get();
  st->dbc = static_cast<SQLHDBC>(hdbc);
  st->table = table;
  {
    Stmt probe(st->dbc);
    const bool exists = probe.valid() && probe.direct("SELECT COUNT(*) FROM " + st->table + " WHERE 1 = 0", "", true);
    if (!exists) {
      if (option == 1) return KOVQVTX_NO_TABLE;
      Stmt create(st->dbc);
      if (!create.valid() ||
          !create.direct("CREATE TABLE " + st->table +
                             " (txid VARCHAR(64) NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT NULL,"
                             " sender VARCHAR(255) NOT NULL, pid INTEGER NOT NULL, msgid VARCHAR(64) NOT NULL,"
                             " subject VARCHAR(255), reply VARCHAR(255), body BLOB)",
                         "creating the transaction id table")) {
        return KOVQVTX_DB_ERROR;
      }
    }
  }
  s = kovqvtxInternal_CreateStoreControl(control, st);
  if (s != KOVQVTX_OK) return s;
  owned.release();  // the control's now
  std::vector<std::string> names;
  kovqvtxInternal_EachTransportName(
      [](const char* name, void* closure) { static_cast<std::vector<std::string>*>(closure)->push_back(name); },
      &names);
  for (const std::string& n : names) takeUp(*st, *control, n);
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}
