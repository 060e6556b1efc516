# Functions that compile the platform's data formats inside a user's build.
# Included by the installed package configuration (find_package(Yexa)); they
# run the package's own compilers, Yexa::yexa-compile-resources and
# Yexa::yexa-compile-schemas.

# _yexa_program_path(OUT NAME): the file of the imported program Yexa::NAME,
# for running it while configuring.
function(_yexa_program_path out name)
  get_target_property(path Yexa::${name} IMPORTED_LOCATION)
  if(NOT path)
    get_target_property(configs Yexa::${name} IMPORTED_CONFIGURATIONS)
    list(GET configs 0 config)
    get_target_property(path Yexa::${name} IMPORTED_LOCATION_${config})
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# yexa_add_resources(TARGET DESCRIPTION [SOURCEDIR dir] [C_NAME name] [INTERNAL])
# Compiles the resource description DESCRIPTION (a .yresource.xml file) into
# C source and header files and adds them to TARGET, which must link
# Yexa::yio. The files the description lists are dependencies: editing one
# recompiles the bundle; editing the description re-reads its list.
# The header is <stem>.h on TARGET's include path, stem being the
# description's name without .yresource.xml (or .xml).
function(yexa_add_resources target description)
  cmake_parse_arguments(R "INTERNAL" "SOURCEDIR;C_NAME" "" ${ARGN})
  get_filename_component(description ${description} ABSOLUTE)
  if(NOT R_SOURCEDIR)
    get_filename_component(R_SOURCEDIR ${description} DIRECTORY)
  endif()
  get_filename_component(R_SOURCEDIR ${R_SOURCEDIR} ABSOLUTE)
  get_filename_component(stem ${description} NAME)
  string(REGEX REPLACE "(\\.yresource)?\\.xml$" "" stem "${stem}")
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/yexa-resources/${target})
  set(flags --sourcedir=${R_SOURCEDIR})
  if(R_C_NAME)
    list(APPEND flags --c-name=${R_C_NAME})
  endif()
  if(R_INTERNAL)
    list(APPEND flags --internal)
  endif()

  _yexa_program_path(compiler yexa-compile-resources)
  # The listed files, read now; the description itself is a configure
  # dependency, so that a file added to it joins the list.
  execute_process(COMMAND ${compiler} --generate-dependencies ${flags} ${description}
                  OUTPUT_VARIABLE deps RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "yexa_add_resources: ${description}: ${err}")
  endif()
  string(REPLACE "\n" ";" deps "${deps}")
  list(FILTER deps EXCLUDE REGEX "^$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description})

  add_custom_command(
    OUTPUT ${outdir}/${stem}.c ${outdir}/${stem}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND Yexa::yexa-compile-resources --generate-source ${flags} --target=${outdir}/${stem}.c ${description}
    COMMAND Yexa::yexa-compile-resources --generate-header ${flags} --target=${outdir}/${stem}.h ${description}
    DEPENDS ${description} ${deps} Yexa::yexa-compile-resources
    COMMENT "Compiling resources ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outdir}/${stem}.c ${outdir}/${stem}.h)
  target_include_directories(${target} PRIVATE ${outdir})
endfunction()

# yexa_compile_schemas(NAME DIRECTORY [TARGETDIR dir] [STRICT])
# A target NAME, built by default, that compiles the *.yschema.xml files of
# DIRECTORY into TARGETDIR/yschemas.compiled (TARGETDIR defaults to a
# folder of the build named NAME). Editing, adding or removing a schema
# file recompiles. The folder is left in the variable NAME_DIR and in the
# target's property YEXA_SCHEMA_DIR.
function(yexa_compile_schemas name directory)
  cmake_parse_arguments(S "STRICT" "TARGETDIR" "" ${ARGN})
  get_filename_component(directory ${directory} ABSOLUTE)
  if(NOT S_TARGETDIR)
    set(S_TARGETDIR ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endif()
  file(GLOB schemas CONFIGURE_DEPENDS ${directory}/*.yschema.xml)
  set(flags)
  if(S_STRICT)
    list(APPEND flags --strict)
  endif()
  add_custom_command(
    OUTPUT ${S_TARGETDIR}/yschemas.compiled
    COMMAND ${CMAKE_COMMAND} -E make_directory ${S_TARGETDIR}
    COMMAND Yexa::yexa-compile-schemas ${flags} --targetdir=${S_TARGETDIR} ${directory}
    DEPENDS ${schemas} Yexa::yexa-compile-schemas
    COMMENT "Compiling settings schemas ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${S_TARGETDIR}/yschemas.compiled)
  set_target_properties(${name} PROPERTIES YEXA_SCHEMA_DIR ${S_TARGETDIR})
  set(${name}_DIR ${S_TARGETDIR} PARENT_SCOPE)
endfunction()
