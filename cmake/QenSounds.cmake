# qen_ship_sounds(<target>): the control looks for its sound files in "Sounds"
# beside the host program, so every host program gets a copy of them.
include_guard(GLOBAL)
set(QEN_SOUNDS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../Sounds)

function(qen_ship_sounds target)
  file(GLOB _wavs ${QEN_SOUNDS_SOURCE_DIR}/*.wav)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/Sounds
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_wavs} $<TARGET_FILE_DIR:${target}>/Sounds
    COMMENT "Sounds beside ${target}"
    VERBATIM)
endfunction()
