# qen_history_dsn(<target>): after each build of <target>, makes sure a
# "QenHistory.dsn" lies beside its binary. The default points at an SQLite
# database in the same folder, by absolute path (the driver resolves a
# relative one against the current directory), with a WAL journal.
# A DSN already there is left alone: it may have been pointed elsewhere on purpose.
#
# Run as a script (cmake -DQEN_DSN_DIR=<dir> -P QenHistoryDsn.cmake) it writes
# that file into <dir>.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT QEN_DSN_DIR)
    message(FATAL_ERROR "QenHistoryDsn: QEN_DSN_DIR is not set")
  endif()
  get_filename_component(_dir "${QEN_DSN_DIR}" ABSOLUTE)
  set(_size 0)
  if(EXISTS "${_dir}/QenHistory.dsn")
    file(SIZE "${_dir}/QenHistory.dsn" _size)
  endif()
  # An empty file holds no data source at all (a failed connect can leave one behind).
  if(_size EQUAL 0)
    file(WRITE "${_dir}/QenHistory.dsn.tmp"
         "[ODBC]\nDriver=SQLite3\nDatabase=${_dir}/QenHistory.db\nJournalMode=WAL\n")
    file(RENAME "${_dir}/QenHistory.dsn.tmp" "${_dir}/QenHistory.dsn")
  endif()
  return()
endif()

include_guard(GLOBAL)

function(qen_history_dsn target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DQEN_DSN_DIR=$<TARGET_FILE_DIR:${target}> -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "QenHistory.dsn beside ${target}"
    VERBATIM)
endfunction()
