# The web page: the program compiled to WebAssembly (kasseta.js and kasseta.wasm, run by the
# page's worker) and the page's own files from web/, together in build-web/site.
set(site_folder ${CMAKE_BINARY_DIR}/site)

add_executable(kasseta_web src/app/web_main.cpp)
target_link_libraries(kasseta_web PRIVATE kasseta_app)
set_target_properties(kasseta_web PROPERTIES OUTPUT_NAME kasseta RUNTIME_OUTPUT_DIRECTORY
                                             ${site_folder})
# A module made afresh for every run (the worker keeps the compiled code), in a worker, with
# memory that grows with the recording; no main(): the worker calls kasseta_run.
target_link_options(kasseta_web PRIVATE
  -sMODULARIZE=1
  -sEXPORT_NAME=createKasseta
  -sENVIRONMENT=worker
  -sALLOW_MEMORY_GROWTH=1
  -sMAXIMUM_MEMORY=4GB
  -sINVOKE_RUN=0
  -sEXIT_RUNTIME=0
  -sFORCE_FILESYSTEM=1
  -sEXPORTED_FUNCTIONS=_kasseta_run,_kasseta_reads_any_wav,_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=FS)

file(GLOB site_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
set(site_copies "")
foreach(file ${site_files})
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${site_folder}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${site_folder}/${name}
    DEPENDS ${file})
  list(APPEND site_copies ${site_folder}/${name})
endforeach()
add_custom_target(site ALL DEPENDS kasseta_web ${site_copies})

# The release archive of the page: cmake --build --preset web --target release-zip.
set(release_zip kasseta-${PROJECT_VERSION}-web.zip)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${release_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/release
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${site_folder}
          ${CMAKE_BINARY_DIR}/release/kasseta-${PROJECT_VERSION}-web
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/release ${CMAKE_COMMAND} -E tar cf
          ${CMAKE_BINARY_DIR}/${release_zip} --format=zip kasseta-${PROJECT_VERSION}-web
  DEPENDS site kasseta_web ${site_copies}
  COMMENT "Packing ${release_zip}")
add_custom_target(release-zip DEPENDS ${CMAKE_BINARY_DIR}/${release_zip})
