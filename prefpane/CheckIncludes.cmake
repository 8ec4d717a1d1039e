# Lists every #include under a folder that names a header of the TAVRO program's folders
# (the pane shares no code with the program but the headers listed as shared). Used at
# configure time and, as a script, by a test (cmake -DDIR=<folder> -P CheckIncludes.cmake),
# so a file added later is caught too.
set(TAVRO_PROGRAM_FOLDERS log httprtsp json cometd client zeroconf BonjourListener
    CorvaneDiscoveryWidget Widgets app tools)
# One rule for what may reach a terminal, the same for both: the escape of console text.
set(TAVRO_SHARED_HEADERS log/terminal_safe.h)

function(tavro_prefpane_check_includes dir out_var)
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.cc ${dir}/*.in)
  string(JOIN "|" folders ${TAVRO_PROGRAM_FOLDERS})
  string(REPLACE "." "\\." shared "${TAVRO_SHARED_HEADERS}")
  string(JOIN "|" shared ${shared})
  set(errors "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](${shared})[\">]")
        continue()
      # A program folder at the start of the path or after a "../".
      elseif(line MATCHES "[\"<](\\.\\./)*(${folders})/")
        string(APPEND errors "  ${file}: ${line}\n")
      elseif(line MATCHES "[\"<][^\">]*\\.\\./")
        string(APPEND errors "  ${file}: ${line} (leaves the pane's folder)\n")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${errors}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DIR)
  tavro_prefpane_check_includes(${DIR} errors)
  if(errors)
    message(FATAL_ERROR "headers of the program included:\n${errors}")
  endif()
  message(STATUS "no header of the program included under ${DIR}")
endif()
