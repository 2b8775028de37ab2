/*
 * Wraps the ODBC C API in owning objects that turn failed calls into Error exceptions carrying the
 * driver's diagnostic records. Handle owns one ODBC handle and frees it. Connection owns an
 * environment set to ODBC 3 and the connection handle that Connect makes. Statement prepares one
 * SQL text on a connected Connection. Its parameters are queued in placeholder order by Text, Int,
 * Bool, Date and Time and bound only inside Execute; Fetch then advances through the rows, whose
 * columns are read back as UTF-8 text through SQLGetData.
 */
#include "history/odbc.h"

#include "platform/bstr.h"

namespace qen::odbc {
namespace {

// SQL_SUCCESS_WITH_INFO counts as success, so warnings such as truncation never throw.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// An invalid handle has no diagnostics to read, and neither does a handle with no records. Either
// way the text falls back to the call name and result, as in "SQLGetInfo failed (ODBC result -2)".
[[noreturn]] void Throw(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  std::string text = rc == SQL_INVALID_HANDLE ? std::string() : Diagnostics(type, h);
  if (text.empty()) text = std::string(what) + " failed (ODBC result " + std::to_string(rc) + ")";
  throw Error(text);
}

}  // namespace

// Joins the handle's diagnostic records as "[SQLSTATE] message" lines. Records are numbered from
// 1, and the loop stops at the first one SQLGetDiagRec does not return, normally SQL_NO_DATA after
// the last.
std::string Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string out;
  if (handle == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::vector<SQLCHAR> message(1024);
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message.data(),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      // A long message (PostgreSQL's are multi-line): ask again with room for all of it.
      message.resize(size_t(length) + 1);
      rc = SQLGetDiagRec(handleType, handle, i, state, &native, message.data(),
                         static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!Ok(rc)) break;
    if (!out.empty()) out += '\n';
    out += '[';
    out += reinterpret_cast<const char*>(state);
    out += "] ";
    out += reinterpret_cast<const char*>(message.data());
  }
  // Drivers often end their text with a line break; the caller adds its own framing.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  SQLRETURN rc = SQLAllocHandle(type, parent, &h_);
  if (!Ok(rc)) {
    // h_ is cleared so that nothing is ever freed for a handle that was never allocated.
    h_ = SQL_NULL_HANDLE;
    // A failed allocation leaves its diagnostics on the parent. A connection handle's parent is
    // the environment, and anything else here hangs off a connection. An environment has no
    // parent, so Diagnostics sees SQL_NULL_HANDLE and the fallback text is used.
    SQLSMALLINT parentType = type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
    Throw(rc, parentType, parent, "SQLAllocHandle");
  }
}

// The old handle is freed before o's is taken, and o is left null so that only one object frees
// the taken handle.
Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    Reset();
    type_ = o.type_;
    h_ = o.h_;
    o.h_ = SQL_NULL_HANDLE;
  }
  return *this;
}

void Handle::Reset() {
  if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
  h_ = SQL_NULL_HANDLE;
}

Connection::Connection() : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
  // The ODBC version must be set on the environment before any connection handle is allocated on
  // it.
  SQLRETURN rc = SQLSetEnvAttr(env_.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!Ok(rc)) Throw(rc, SQL_HANDLE_ENV, env_.Get(), "SQLSetEnvAttr");
}

void Connection::Connect(const std::string& connectionString) {
  // Any earlier connection is dropped and freed, and a fresh connection handle is allocated.
  Disconnect();
  dbc_ = Handle(SQL_HANDLE_DBC, env_.Get());
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // SQL_DRIVER_NOPROMPT keeps the driver manager from opening a dialog. The completed connection
  // string written to out is not used.
  SQLRETURN rc = SQLDriverConnect(dbc_.Get(), nullptr,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                                  SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    // Diagnostics are read before Reset, because freeing the handle discards them.
    std::string text = Diagnostics(SQL_HANDLE_DBC, dbc_.Get());
    dbc_.Reset();
    if (text.empty()) text = "SQLDriverConnect failed (ODBC result " + std::to_string(rc) + ")";
    throw Error(text);
  }
  connected_ = true;
}

void Connection::Disconnect() {
  // SQLDisconnect runs only for a live connection, but the handle is freed either way.
  if (connected_) SQLDisconnect(dbc_.Get());
  connected_ = false;
  dbc_.Reset();
}

std::string Connection::DbmsName() {
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetInfo(dbc_.Get(), SQL_DBMS_NAME, name, sizeof name, &length);
  if (!Ok(rc)) Throw(rc, SQL_HANDLE_DBC, dbc_.Get(), "SQLGetInfo");
  return reinterpret_cast<const char*>(name);
}

void Connection::Execute(const std::string& sql) {
  // A one-shot statement: prepared, run, and freed when the temporary is destroyed. Any result
  // rows are never read.
  Statement(*this, sql).Execute();
}

Statement::Statement(Connection& db, const std::string& sql) {
  // Checked here so that a closed connection gives a plain "not connected" Error rather than an
  // allocation failure.
  if (!db.IsConnected()) throw Error("not connected");
  stmt_ = Handle(SQL_HANDLE_STMT, db.Native());
  SQLRETURN rc = SQLPrepare(stmt_.Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!Ok(rc)) Fail(rc);
}

void Statement::Fail(SQLRETURN rc) { Throw(rc, SQL_HANDLE_STMT, stmt_.Get(), "statement"); }

Statement& Statement::Text(const std::string& utf8) {
  Param p(SQL_C_WCHAR, SQL_WVARCHAR, 0);
  p.text = Utf8ToUtf16(utf8);
  // Text is bound as UTF-16. An empty string still declares column size 1, while its indicator
  // holds the byte length, which is 0.
  p.columnSize = p.text.empty() ? 1 : p.text.size();
  p.indicator = static_cast<SQLLEN>(p.text.size() * sizeof(char16_t));
  params_.push_back(std::move(p));
  return *this;
}

Statement& Statement::Int(int32_t value) {
  Param p(SQL_C_SLONG, SQL_INTEGER, 10);
  p.integer = value;
  params_.push_back(std::move(p));
  return *this;
}

Statement& Statement::Bool(bool value) {
  // SQL_BIT: an integer 0/1 for SQLite, a boolean for PostgreSQL.
  Param p(SQL_C_BIT, SQL_BIT, 1);
  p.bit = value ? 1 : 0;
  params_.push_back(std::move(p));
  return *this;
}

Statement& Statement::Date(int year, int month, int day) {
  // Declared sizes follow each type's text width: 10 digits for an integer, 10 characters for
  // YYYY-MM-DD and 8 for HH:MM:SS.
  Param p(SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10);
  p.date = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                           static_cast<SQLUSMALLINT>(day)};
  params_.push_back(std::move(p));
  return *this;
}

Statement& Statement::Time(int hour, int minute, int second) {
  Param p(SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8);
  p.time = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute),
                           static_cast<SQLUSMALLINT>(second)};
  params_.push_back(std::move(p));
  return *this;
}

void Statement::Reset() {
  // Closes any cursor and drops the driver's parameter bindings, and the queue is cleared with
  // them so that a new set can be added.
  SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
  SQLFreeStmt(stmt_.Get(), SQL_RESET_PARAMS);
  params_.clear();
}

void Statement::Execute() {
  // Closing the cursor first lets the same statement run again after its rows have been fetched.
  SQLFreeStmt(stmt_.Get(), SQL_CLOSE);
  // Bound only now: the vector no longer grows, so its buffers stay where the driver saw them.
  for (size_t i = 0; i < params_.size(); ++i) {
    Param& p = params_[i];
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    switch (p.cType) {
      case SQL_C_WCHAR:
        value = p.text.data();
        // For text, the buffer length is the byte length already stored in the indicator.
        bufferLength = p.indicator;
        break;
      case SQL_C_SLONG: value = &p.integer; break;
      case SQL_C_BIT: value = &p.bit; break;
      case SQL_C_TYPE_DATE: value = &p.date; break;
      case SQL_C_TYPE_TIME: value = &p.time; break;
    }
    SQLRETURN rc = SQLBindParameter(stmt_.Get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.cType,
                                    p.sqlType, p.columnSize, 0, value, bufferLength, &p.indicator);
    if (!Ok(rc)) Fail(rc);
  }
  SQLRETURN rc = SQLExecute(stmt_.Get());
  // SQL_NO_DATA is what an UPDATE or DELETE that touched no rows returns, so it is not treated as
  // an error.
  if (!Ok(rc) && rc != SQL_NO_DATA) Fail(rc);
}

bool Statement::Fetch() {
  SQLRETURN rc = SQLFetch(stmt_.Get());
  if (rc == SQL_NO_DATA) return false;
  if (!Ok(rc)) Fail(rc);
  return true;
}

std::optional<std::string> Statement::GetNullableText(int column) {
  std::u16string text;
  SQLWCHAR piece[256];
  constexpr SQLLEN kPieceBytes = sizeof piece;
  constexpr size_t kPieceChars = sizeof piece / sizeof piece[0] - 1;  // room for the terminator
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt_.Get(), static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, piece, kPieceBytes,
                              &indicator);
    if (rc == SQL_NO_DATA) break;  // every piece has been read
    if (!Ok(rc)) Fail(rc);
    // A NULL column gives nullopt rather than an empty string.
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // A piece is the last one when the driver answers SQL_SUCCESS or reports a remaining length
    // that fits. With 600 characters, the first two calls report more than fits and yield 255
    // characters each, found by scanning to the terminator. The third reports 90, which fit, and
    // ends the loop.
    bool whole = rc == SQL_SUCCESS || (indicator != SQL_NO_TOTAL && indicator < kPieceBytes);
    size_t chars = 0;
    if (indicator != SQL_NO_TOTAL && indicator < kPieceBytes) {
      // A known length that fits gives the character count directly.
      chars = size_t(indicator) / sizeof(SQLWCHAR);
    } else {
      while (chars < kPieceChars && piece[chars] != 0) ++chars;  // length unknown: up to the terminator
    }
    for (size_t i = 0; i < chars; ++i) text.push_back(static_cast<char16_t>(piece[i]));
    if (whole) break;
  }
  return Utf16ToUtf8(text);
}

int64_t Statement::RowCount() {
  SQLLEN rows = -1;
  SQLRETURN rc = SQLRowCount(stmt_.Get(), &rows);
  // The count is whatever the driver reports, and a driver that cannot tell reports -1.
  if (!Ok(rc)) Fail(rc);
  return rows;
}

}  // namespace qen::odbc
