# Run after the LV2 bundle is built (cmake -DDSP_TTL=<bundle>/dsp.ttl -P this file).
#
# JUCE describes the plug-in's maintainer with the company name, website and
# e-mail address. Korvane has no e-mail address, and JUCE then writes
# "foaf:mbox <> ;": an empty relative URI, which hosts resolve against the
# file's own location (lv2info shows dsp.ttl as the author's e-mail). The
# statement is dropped; name and homepage stay. Fails if any empty URI is left.
if(NOT EXISTS "${DSP_TTL}")
  message(FATAL_ERROR "LV2 plug-in description not found: ${DSP_TTL}")
endif()
file(READ "${DSP_TTL}" text)
string(REGEX REPLACE "[ \t]*foaf:mbox[ \t]+<>[ \t]*;[ \t]*\n" "" stripped "${text}")
if(NOT stripped STREQUAL text)
  file(WRITE "${DSP_TTL}" "${stripped}")
endif()
string(FIND "${stripped}" "<>" empty_uri)
if(NOT empty_uri EQUAL -1)
  message(FATAL_ERROR "${DSP_TTL} still holds an empty URI <>")
endif()
