# Turns the stand-in server folder into a bare git repository that the guided setup clones.
# Run with: -DSOURCE_DIR= -DREPOSITORY= -DWORK_DIR= -DSTAMP= -DGIT=
# The commit has a fixed author and date, so the same files always give the same commit.
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR REPOSITORY WORK_DIR STAMP GIT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_repository.cmake needs -D${var}=...")
  endif()
endforeach()

# The build glue itself is not part of the server application.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(FILTER files EXCLUDE REGEX "^(CMakeLists\\.txt|cmake/)")
list(FILTER files EXCLUDE REGEX "(^|/)(__pycache__|\\.git)/|\\.pyc$")
list(SORT files)

set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
set(executables "")
set(plain_files "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${tree}/${folder}")
  # Whatever starts with "#!" is run as a program: record it executable, and nothing else,
  # whatever the source tree's modes are.
  file(READ "${SOURCE_DIR}/${file}" head LIMIT 2 HEX)
  if(head STREQUAL "2321")  # "#!"
    list(APPEND executables "${file}")
  else()
    list(APPEND plain_files "${file}")
  endif()
endforeach()

# Nobody's git settings, hooks or signing keys take part.
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_AUTHOR_NAME} "Veskari")
set(ENV{GIT_AUTHOR_EMAIL} "veskari@localhost")
set(ENV{GIT_AUTHOR_DATE} "2024-01-01T00:00:00Z")
set(ENV{GIT_COMMITTER_NAME} "Veskari")
set(ENV{GIT_COMMITTER_EMAIL} "veskari@localhost")
set(ENV{GIT_COMMITTER_DATE} "2024-01-01T00:00:00Z")

function(git)
  execute_process(COMMAND "${GIT}" ${ARGN} WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY
                  OUTPUT_QUIET)
endfunction()

git(init -q -b main)
git(add -A)
if(executables)
  git(update-index --chmod=+x -- ${executables})
endif()
if(plain_files)
  git(update-index --chmod=-x -- ${plain_files})
endif()
git(commit -q --no-verify -m "Veskari stand-in server application")

# Swapped in whole, so a clone never meets a half-made repository.
set(staging "${REPOSITORY}.new")
file(REMOVE_RECURSE "${staging}")
git(clone -q --bare --no-hardlinks "${tree}" "${staging}")
execute_process(COMMAND "${GIT}" -C "${staging}" remote remove origin COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${REPOSITORY}")
file(RENAME "${staging}" "${REPOSITORY}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(TOUCH "${STAMP}")
