# The JUCE side of Korvane as libraries, for korvane-cli, the tests, the
# fuzzers and the screenshot tool:
#
#   korvane_juce       JUCE's modules, compiled once with Korvane's settings
#   korvane_export     source/export: names, the export format, the audio file writer
#                      (WAV; AIFF and FLAC through libsndfile), sampler formats
#   korvane_processor  source/processor and the parameter layout: the processor
#                      without any editor code
#   korvane_editor     source/editor: KorvaneEditor and the kvui classes
#   korvane_headless   a processor whose createEditor makes nothing (the
#                      command line, the processor tests and the fuzzers)
#   korvane_plugin_entry  app/PluginEntry.cpp: createEditor and the plug-in's
#                      entry point (the editor tests and the screenshot tool)
#
# The plug-in targets (app/) compile the same sources themselves against the
# JUCE modules that juce_add_plugin builds with the plug-in's own settings, so
# no JUCE module is ever linked twice into one binary.

# JUCE settings shared by the plug-in, its format wrappers and every library here.
set(KORVANE_LV2_URI "https://korvane.dev/plugins/korvane" CACHE INTERNAL "LV2 URI of the plug-in")
set(KORVANE_JUCE_DEFINITIONS
  JUCE_USE_FLAC=0                  # Debian strips JUCE's bundled FLAC; libsndfile writes ours
  JUCE_USE_OGGVORBIS=0             # likewise for Ogg Vorbis
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCER_ENABLE_GPL_MODE=1          # JUCE under its GPLv3 option, so no splash screen
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  # Korvane ignores MIDI controllers, so the VST3 wrapper need not publish
  # 16 x 130 stand-in parameters for them.
  JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
  JucePlugin_LV2URI="${KORVANE_LV2_URI}")

# Our own sources of each library; app/ compiles them into the plug-in too.
file(GLOB KORVANE_EXPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/source/export/*.cpp)
file(GLOB KORVANE_PROCESSOR_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/source/processor/*.cpp)
list(APPEND KORVANE_PROCESSOR_SOURCES ${PROJECT_SOURCE_DIR}/source/model/ParamLayout.cpp)
file(GLOB KORVANE_EDITOR_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/source/editor/*.cpp)
set(KORVANE_HEADLESS_SOURCES ${PROJECT_SOURCE_DIR}/source/processor/headless/NoEditor.cpp)
set(KORVANE_PLUGIN_ENTRY_SOURCES ${PROJECT_SOURCE_DIR}/app/PluginEntry.cpp)
set(KORVANE_OWN_JUCE_SOURCES
  ${KORVANE_EXPORT_SOURCES} ${KORVANE_PROCESSOR_SOURCES} ${KORVANE_EDITOR_SOURCES}
  ${KORVANE_HEADLESS_SOURCES} ${KORVANE_PLUGIN_ENTRY_SOURCES})
# Warnings for our own files only; JUCE's module sources are not ours.
set_source_files_properties(${KORVANE_OWN_JUCE_SOURCES} PROPERTIES COMPILE_OPTIONS "${KORVANE_WARNINGS}")

# The modules, compiled once. The library hands on its include folders and
# definitions (those of the modules among them), but not the module sources.
add_library(korvane_juce STATIC)
target_link_libraries(korvane_juce
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_gui_basics
  PUBLIC
    juce::juce_recommended_config_flags
    # Debian's juce_graphics decodes images with the system libpng and libjpeg;
    # juce_add_plugin links them by itself, plain libraries need this.
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(korvane_juce PUBLIC ${KORVANE_JUCE_DEFINITIONS} JUCE_STANDALONE_APPLICATION=0)
target_include_directories(korvane_juce INTERFACE $<TARGET_PROPERTY:korvane_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(korvane_juce INTERFACE $<TARGET_PROPERTY:korvane_juce,COMPILE_DEFINITIONS>)

# Debian's libarchive writes the Hydrogen drumkit archives (libarchive-dev);
# libsndfile (found with source/match) writes AIFF and FLAC files.
find_package(LibArchive REQUIRED)

add_library(korvane_export STATIC ${KORVANE_EXPORT_SOURCES})
target_include_directories(korvane_export PUBLIC ${PROJECT_SOURCE_DIR}/source)
target_link_libraries(korvane_export PUBLIC korvane_engine korvane_jobs korvane_files korvane_juce LibArchive::LibArchive
  PkgConfig::KORVANE_SNDFILE)

add_library(korvane_processor STATIC ${KORVANE_PROCESSOR_SOURCES})
target_link_libraries(korvane_processor PUBLIC korvane_export)

add_library(korvane_editor STATIC ${KORVANE_EDITOR_SOURCES})
# The editor matches dropped samples with source/match.
target_link_libraries(korvane_editor PUBLIC korvane_processor korvane_match)

# Object libraries: their one definition is always linked, wherever a static
# library that needs it stands on the link line. Link them directly.
add_library(korvane_headless OBJECT ${KORVANE_HEADLESS_SOURCES})
target_link_libraries(korvane_headless PUBLIC korvane_processor)

add_library(korvane_plugin_entry OBJECT ${KORVANE_PLUGIN_ENTRY_SOURCES})
target_link_libraries(korvane_plugin_entry PUBLIC korvane_editor)
