# The core demo on data in which a step cannot happen: the demo data without
# Alice's staff row, so that she joins without her staff level.
#   cmake -DDEMO=zv_demo -DDATA=db/demo_data.sql -DWORK_DIR=<dir> -P CoreDemoFailedStep.cmake
# The demo must end with exit status 1 at that step, name it and what was
# missing, and not say that it finished.
foreach(var DEMO DATA WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not given")
  endif()
endforeach()

file(READ "${DATA}" data)
set(variant "${WORK_DIR}/demo_data_without_alice.sql")
file(WRITE "${variant}" "${data}\nDELETE FROM staff WHERE playername = 'Alice';\n")

execute_process(COMMAND "${DEMO}" "${variant}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(REMOVE "${variant}")

set(expected "zv_demo: step \"players join\" did not happen: Alice joins with her staff level\n")
if(NOT rc STREQUAL "1")
  message(FATAL_ERROR "exit status ${rc}, not 1\n${out}${err}")
endif()
string(FIND "${err}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no line naming the step: expected ${expected}stderr:\n${err}")
endif()
string(FIND "${out}" "Demo finished" finished)
if(NOT finished EQUAL -1)
  message(FATAL_ERROR "the demo says it finished:\n${out}")
endif()
