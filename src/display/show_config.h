// The --showcfg mode: the configuration file at configPath shown as indented JSON, coloured or
// plain, with pass phrases masked unless --passphrase is given by root.
#pragma once

namespace fg {

void showConfig();

}  // namespace fg
