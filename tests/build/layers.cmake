# Run by the test "build.layers": cmake -DSOURCE_DIR=<the tree> -P layers.cmake
#
# The layers of core and app, from the ground up. A source file includes the files of its own
# entry and of the layers below its line, never one of a line above: includes run down. The
# entries of one line stand side by side and include neither the other. An entry is a folder
# (every file below it), a module (app/config: app/config.h and app/config.cpp) or one file; a
# file belongs to the longest entry that names it, and every file of core and app belongs to
# one. The test prints how many includes run from each entry to each other one, and fails on
# an include that runs up or sideways, or on a file of no layer.
set(layers
  # The leaf headers of base that the OS seam takes too: the result of an operation, the
  # priority of background work, time and JSON.
  "core/base/result.h core/base/priority.h core/base/time.h"
  "core/base/json.h"
  "core/platform"
  "core/base"
  "core/scan"
  "core/clean core/safety core/agents"
  "core/activity"
  "app/config app/assets app/cli"
  "app/services"
  "app/state app/update"
  "app/app app/expand"
  "app/jobs"
  "app/picker app/tray app/runtime"
  "app/commands"
  "app/loops"
  "app/setup"
  "app/host"
  "app/main")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Give the tree to check: -DSOURCE_DIR=<folder>.")
endif()

# The line and the entry a path belongs to: layer_<path> and entry_<path>, or nothing.
function(place path)
  set(best_entry "")
  set(best_layer "")
  set(index 0)
  foreach(line IN LISTS layers)
    string(REPLACE " " ";" entries "${line}")
    foreach(entry IN LISTS entries)
      string(LENGTH "${entry}" length)
      string(LENGTH "${best_entry}" best_length)
      if(length GREATER best_length)
        string(LENGTH "${path}" path_length)
        if(path STREQUAL entry)
          set(named TRUE)
        elseif(path_length GREATER length)
          string(SUBSTRING "${path}" 0 ${length} start)
          string(SUBSTRING "${path}" ${length} 1 next)
          if(start STREQUAL entry AND (next STREQUAL "/" OR next STREQUAL "."))
            set(named TRUE)
          else()
            set(named FALSE)
          endif()
        else()
          set(named FALSE)
        endif()
        if(named)
          set(best_entry "${entry}")
          set(best_layer ${index})
        endif()
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(layer_of "${best_layer}" PARENT_SCOPE)
  set(entry_of "${best_entry}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/core/*.h" "${SOURCE_DIR}/core/*.cpp" "${SOURCE_DIR}/core/*.in"
     "${SOURCE_DIR}/app/*.h" "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/app/*.in")
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "No sources under ${SOURCE_DIR}/core or ${SOURCE_DIR}/app.")
endif()

set(faults "")
set(pairs "")
foreach(source IN LISTS sources)
  place("${source}")
  if(entry_of STREQUAL "")
    string(APPEND faults "  ${source} stands in no layer\n")
    continue()
  endif()
  set(from_layer ${layer_of})
  set(from_entry "${entry_of}")
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(core|app)/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" target "${line}")
    place("${target}")
    if(entry_of STREQUAL "")
      string(APPEND faults "  ${source} includes ${target}, which stands in no layer\n")
    elseif(NOT entry_of STREQUAL from_entry)
      list(APPEND pairs "${from_entry} -> ${entry_of}")
      if(layer_of GREATER from_layer)
        string(APPEND faults "  ${source} includes ${target}: ${from_entry} runs up to ${entry_of}\n")
      elseif(layer_of EQUAL from_layer)
        string(APPEND faults "  ${source} includes ${target}: ${from_entry} runs sideways to ${entry_of}\n")
      endif()
    endif()
  endforeach()
endforeach()

# The graph: each pair of entries with its number of includes.
set(graph "")
list(SORT pairs)
set(previous "")
set(count 0)
foreach(pair IN LISTS pairs ITEMS "")
  if(pair STREQUAL previous)
    math(EXPR count "${count} + 1")
  else()
    if(NOT previous STREQUAL "")
      string(APPEND graph "  ${previous} (${count})\n")
    endif()
    set(previous "${pair}")
    set(count 1)
  endif()
endforeach()
message("Includes between the entries of the layers:\n${graph}")

if(faults)
  message(FATAL_ERROR "Includes that do not run down the layers (tests/build/layers.cmake):\n${faults}")
endif()
