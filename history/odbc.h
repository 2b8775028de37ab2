// A thin RAII layer over the ODBC C API: owned handles, typed parameters with
// owned buffers, text read in pieces, and errors that carry every diagnostic
// record. Texts are UTF-8 here and UTF-16 (SQL_C_WCHAR) towards the driver,
// so no driver ever converts them through the process locale.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qen::odbc {

// A data-source failure; what() is the driver's own text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every diagnostic record of a handle, "[SQLSTATE] message", one per line.
std::string Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// Owns one ODBC handle and frees it once.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE parent);  // throws Error
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE Get() const { return h_; }
  SQLSMALLINT Type() const { return type_; }
  void Reset();

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

class Connection {
 public:
  Connection();  // an ODBC 3 environment of its own
  ~Connection() { Disconnect(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // SQLDriverConnect without prompting; throws Error with the driver's records.
  void Connect(const std::string& connectionString);
  void Disconnect();
  bool IsConnected() const { return connected_; }
  // SQL_DBMS_NAME, e.g. "SQLite" or "PostgreSQL".
  std::string DbmsName();
  // Runs one statement without parameters.
  void Execute(const std::string& sql);

  SQLHDBC Native() const { return dbc_.Get(); }

 private:
  Handle env_;
  Handle dbc_;
  bool connected_ = false;
};

// One prepared statement. Parameters are added in order and bound at Execute.
class Statement {
 public:
  Statement(Connection& db, const std::string& sql);  // throws Error
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Text(const std::string& utf8);
  Statement& Int(int32_t value);
  Statement& Bool(bool value);
  Statement& Date(int year, int month, int day);
  Statement& Time(int hour, int minute, int second);
  // Drops the parameters and any open result so the statement can run again.
  void Reset();

  // A statement that changes no row is not an error.
  void Execute();
  // Next row of the result; false after the last.
  bool Fetch();
  // Column (1-based) as text; a NULL reads as nullopt / the empty text.
  std::optional<std::string> GetNullableText(int column);
  std::string GetText(int column) { return GetNullableText(column).value_or(std::string()); }
  // Rows changed by the last Execute, -1 when the driver cannot tell.
  int64_t RowCount();

 private:
  struct Param {
    Param(SQLSMALLINT c, SQLSMALLINT s, SQLULEN size) : cType(c), sqlType(s), columnSize(size) {}
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN columnSize;
    std::u16string text;
    int32_t integer = 0;
    unsigned char bit = 0;
    SQL_DATE_STRUCT date{};
    SQL_TIME_STRUCT time{};
    SQLLEN indicator = 0;
  };
  [[noreturn]] void Fail(SQLRETURN rc);

  Handle stmt_;
  std::vector<Param> params_;
};

}  // namespace qen::odbc
