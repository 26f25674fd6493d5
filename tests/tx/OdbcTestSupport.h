// An ODBC connection to a fresh SQLite database named by a connection string (no data
// source set up), and a scratch folder for it.
#ifndef TESTS_TX_ODBCTESTSUPPORT_H
#define TESTS_TX_ODBCTESTSUPPORT_H

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace txtest {

// The driver file of Debian's SQLite 3 ODBC driver.
inline const char* sqliteDriver() { return "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"; }

// Environment, connection and statement handles over the SQLite database `file`.
class OdbcConnection {
 public:
  explicit OdbcConnection(const std::string& file) {
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    const std::string text = std::string("DRIVER=") + sqliteDriver() + ";Database=" + file + ";Timeout=5000";
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                   SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(r)) << "cannot connect: " << text;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
  }
  ~OdbcConnection() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  bool exec(const std::string& sql) {
    SQLRETURN r = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
  }
  // The first column of the first row as a number; -1 when the query fails.
  long count(const std::string& sql) {
    long n = -1;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt))) {
      SQLINTEGER v = 0;
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind))) n = v;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return n;
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// A scratch folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/zephrin-tx-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(nullptr, made);
    path = made != nullptr ? made : "/tmp";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace txtest

#endif
