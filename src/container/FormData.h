#pragma once

#include <string>
#include <string_view>

#include "container/Container.h"
#include "container/FormReader.h"
#include "container/FormWriter.h"

namespace tvx::container {

// A TStringContainer as the block of a form's stored data: its published properties, then its
// lines in their stored form.
std::string WriteStringContainer(const TStringContainer& container, std::string_view name);
void WriteStringContainer(FormWriter& writer, const TStringContainer& container,
                          std::string_view name);

// Streams a text holding one TStringContainer block into container, name included; false with
// the line and what was expected in error when the text is malformed.
bool ReadStringContainer(std::string_view text, TStringContainer& container, std::string& error);
// The block "object Name: TStringContainer ... end" at the reader's position: the properties
// stream in while Loading is set, then Loaded runs. Throws EFormError; loading has ended then.
void ReadStringContainer(FormReader& reader, TStringContainer& container);
// "( 'line' ... )": replaces the lines with the values as they are stored.
void ReadStringList(FormReader& reader, TStringContainer& container);

}  // namespace tvx::container
