# The page folder ui/ travels inside the program: a build step of our own compresses every file,
# takes the script digests for the content security policy and decodes the default window icon.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(generate_asset_table tools/asset_table/generate_asset_table.cpp)
target_link_libraries(generate_asset_table PRIVATE PkgConfig::GDK_PIXBUF PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE VELTRIN_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(VELTRIN_GENERATED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(OUTPUT ${VELTRIN_GENERATED_ASSETS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND generate_asset_table ${CMAKE_SOURCE_DIR}/ui icons/thinking-indicator.png
            ${VELTRIN_GENERATED_ASSETS}
    DEPENDS generate_asset_table ${VELTRIN_UI_FILES}
    COMMENT "Generating the page's asset table from ui/")
target_sources(veltrin_shell PRIVATE ${VELTRIN_GENERATED_ASSETS})

# The tray library is loaded at run time; only its header is used at build time.
pkg_check_modules(APPINDICATOR REQUIRED ayatana-appindicator3-0.1)
target_include_directories(veltrin_platform PRIVATE ${APPINDICATOR_INCLUDE_DIRS})
