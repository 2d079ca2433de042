# Run after the LV2 bundle is built (cmake -DMANIFEST=... -DURI=... -P this file):
# fails unless the generated manifest.ttl declares its plug-in as <URI>.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "LV2 manifest not found: ${MANIFEST}")
endif()
file(READ "${MANIFEST}" text)
string(REGEX MATCH "<([^>]*)>[ \t\r\n]+a lv2:Plugin" declaration "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL URI)
  message(FATAL_ERROR "${MANIFEST} declares the plug-in as <${CMAKE_MATCH_1}>, expected <${URI}>")
endif()
