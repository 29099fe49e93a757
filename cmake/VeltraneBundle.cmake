# Where the build lays out the relocatable application folder.
set(VELTRANE_APP_DIR ${CMAKE_BINARY_DIR}/Veltrane.app)
set(VELTRANE_CONTENTS_DIR ${VELTRANE_APP_DIR}/Contents)
set(VELTRANE_BUNDLE_IDENTIFIER "app.veltrane.Veltrane")
set(VELTRANE_SCENE_IDENTIFIER_PREFIX "app.veltrane.scene.")
