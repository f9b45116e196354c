# The station page's assets as one generated C++ source, for every build
# that compiles the web front (the program's and the fuzz targets'):
# molt_web_assets(OUTPUT_FILE) sets up the command that writes it.
set(MOLT_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
function(molt_web_assets output)
  set(dir ${MOLT_WEB_DIR}/assets)
  set(assets "${dir}/index.html|html|/" "${dir}/app.css|css|/app.css" "${dir}/app.js|js|/app.js")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUT=${output} "-DASSETS=${assets}" -P ${MOLT_WEB_DIR}/embed_assets.cmake
    DEPENDS ${MOLT_WEB_DIR}/embed_assets.cmake ${dir}/index.html ${dir}/app.css ${dir}/app.js
    VERBATIM)
endfunction()
