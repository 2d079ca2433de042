# Run after the LV2 bundle is built:
#   cmake -DDSP_TTL=<bundle>/dsp.ttl -DMANIFEST=<bundle>/manifest.ttl -DURI=<plug-in URI>
#         -DVERSION=<project version, MAJOR.MINOR.PATCH> -P this file
#
# The maintainer. JUCE describes the plug-in's maintainer with the company
# name, website and e-mail address. Korvane has no e-mail address, and JUCE
# then writes "foaf:mbox <> ;": an empty relative URI, which hosts resolve
# against the file's own location (lv2info shows dsp.ttl as the author's
# e-mail). The statement is dropped; name and homepage stay. Fails if any
# empty URI is left.
#
# The version. LV2 has no major version (the plug-in's URI is its major
# version, and Korvane keeps one URI across its releases), and it counts a
# minor version of 0, or an odd minor or micro version, as a development
# build that hosts should not offer by default. JUCE writes the project's
# minor and patch numbers (0 and 0 for 1.0.0) into dsp.ttl only, where a host
# that reads a plug-in's version from the manifest (as lilv does to choose
# between installed copies, and Ardour to show it) finds none. So the version
# is written into both files as
#   lv2:minorVersion = 2 * (100 * MAJOR + MINOR),  lv2:microVersion = 2 * PATCH:
# even, rising with every release, 200.0 for 1.0.0 and 202.4 for 1.1.2.
foreach(var DSP_TTL MANIFEST URI VERSION)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "Lv2Metadata.cmake needs -D${var}=...")
  endif()
endforeach()
foreach(file "${DSP_TTL}" "${MANIFEST}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "LV2 plug-in description not found: ${file}")
  endif()
endforeach()
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "version \"${VERSION}\" is not MAJOR.MINOR.PATCH")
endif()
math(EXPR minor "2 * (100 * ${CMAKE_MATCH_1} + ${CMAKE_MATCH_2})")
math(EXPR micro "2 * ${CMAKE_MATCH_3}")

# dsp.ttl: no empty e-mail address; the version as above.
file(READ "${DSP_TTL}" text)
string(REGEX REPLACE "[ \t]*foaf:mbox[ \t]+<>[ \t]*;[ \t]*\n" "" stripped "${text}")
string(REGEX REPLACE "lv2:minorVersion[ \t]+[0-9]+" "lv2:minorVersion ${minor}" stripped "${stripped}")
string(REGEX REPLACE "lv2:microVersion[ \t]+[0-9]+" "lv2:microVersion ${micro}" stripped "${stripped}")
if(NOT stripped MATCHES "lv2:minorVersion ${minor} ;" OR NOT stripped MATCHES "lv2:microVersion ${micro} ;")
  message(FATAL_ERROR "${DSP_TTL} holds no version statements to set")
endif()
if(NOT stripped STREQUAL text)
  file(WRITE "${DSP_TTL}" "${stripped}")
endif()
string(FIND "${stripped}" "<>" empty_uri)
if(NOT empty_uri EQUAL -1)
  message(FATAL_ERROR "${DSP_TTL} still holds an empty URI <>")
endif()

# manifest.ttl: the same version beside the plug-in's declaration.
file(READ "${MANIFEST}" text)
string(REGEX REPLACE "[ \t]*lv2:(minor|micro)Version[ \t]+[0-9]+[ \t]*;[ \t]*\n" "" text "${text}")
string(FIND "${text}" "<${URI}>\n\ta lv2:Plugin ;\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${MANIFEST} does not declare <${URI}> as it is expected to")
endif()
string(REPLACE "<${URI}>\n\ta lv2:Plugin ;\n"
  "<${URI}>\n\ta lv2:Plugin ;\n\tlv2:minorVersion ${minor} ;\n\tlv2:microVersion ${micro} ;\n" versioned "${text}")
file(WRITE "${MANIFEST}" "${versioned}")
