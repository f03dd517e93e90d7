# The carried firmware's version as the programs show it ("1.0A" for 0x010A): the low four bits
# of the major byte as one digit, the minor byte as two hex digits.
function(tvx_shown_firmware_version out)
  math(EXPR carried "${TVX_FIRMWARE_VERSION}")
  math(EXPR carried_major "(${carried} >> 8) & 15")
  math(EXPR carried_minor "(${carried} & 255) + 256" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${carried_minor}" 3 2 carried_minor)
  string(TOUPPER "${carried_major}.${carried_minor}" shown)
  set(${out} ${shown} PARENT_SCOPE)
endfunction()
