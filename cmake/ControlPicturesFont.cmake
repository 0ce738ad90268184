# The control pictures (U+2400...) cut out of GNU FreeFont's FreeSans (Debian:
# fonts-freefont-ttf) with fontTools (python3-fonttools) into a font of 9 KB that the pane
# draws them from (pane/layout/ControlPictures.cpp), built into the target named by
# POP3CLIENT_CONTROL_PICTURES_TARGET as a resource.
find_program(POP3CLIENT_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(POP3CLIENT_SYSTEM_PYTHON python3 REQUIRED)
set(_cp_source /usr/share/fonts/truetype/freefont/FreeSans.ttf)
set(_cp_dir ${CMAKE_CURRENT_BINARY_DIR}/controlpictures)
set(_cp_font ${_cp_dir}/control-pictures.ttf)
set(_cp_script ${PROJECT_SOURCE_DIR}/cmake/control-pictures-font.py)
if(NOT EXISTS ${_cp_source})
  message(FATAL_ERROR "${_cp_source} is missing (scripts/install-deps installs fonts-freefont-ttf)")
endif()
if(NOT EXISTS ${_cp_font} OR ${_cp_script} IS_NEWER_THAN ${_cp_font} OR ${_cp_source} IS_NEWER_THAN ${_cp_font})
  file(MAKE_DIRECTORY ${_cp_dir})
  execute_process(
    COMMAND ${POP3CLIENT_SYSTEM_PYTHON} ${_cp_script} ${_cp_source} ${_cp_font} "pop3client Control Pictures"
    RESULT_VARIABLE _cp_result OUTPUT_QUIET ERROR_VARIABLE _cp_error)
  if(NOT _cp_result EQUAL 0)
    file(REMOVE ${_cp_font})
    message(FATAL_ERROR "the control pictures font could not be made (scripts/install-deps installs "
                        "python3-fonttools): ${_cp_error}")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_cp_script} ${_cp_source})
file(WRITE ${_cp_dir}/controlpictures.qrc.new
  "<RCC><qresource prefix=\"/fonts\"><file>control-pictures.ttf</file></qresource></RCC>\n")
file(COPY_FILE ${_cp_dir}/controlpictures.qrc.new ${_cp_dir}/controlpictures.qrc ONLY_IF_DIFFERENT)
# Debian's resource compiler must not use zstd for the Windows build: its Qt cannot unpack it.
set(_cp_rcc_options)
if(CMAKE_CROSSCOMPILING)
  set(_cp_rcc_options --no-zstd)
endif()
qt_add_resources(_cp_sources ${_cp_dir}/controlpictures.qrc OPTIONS ${_cp_rcc_options})
target_sources(${POP3CLIENT_CONTROL_PICTURES_TARGET} PRIVATE ${_cp_sources})
