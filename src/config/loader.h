// Loading of every certificate, key and CA file named in theConfig, in the foreground, before the
// hand-off: names resolved against configPath's directory, texts stored in the record, every key
// opened (prompting for a pass phrase when needed). A tunnel with any problem ends the process
// (exit 2) after all of its warnings.
#pragma once

namespace fg {

void loadFiles();

}  // namespace fg
