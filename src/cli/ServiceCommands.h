#pragma once

#include "cli/CommandTable.h"

// service's subcommands, run with the command's options and the words after the subcommand.
namespace tvx::cli {

int RunServiceSerial(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceSecurity(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceSettings(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceDcc(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceAutoInform(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceState(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceRailCom(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceChildren(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceWirelessVersion(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceRmBusData(const CommandLine& line, const CommandArgs& args, CommandWords words);
int RunServiceRmBusProgram(const CommandLine& line, const CommandArgs& args, CommandWords words);

}  // namespace tvx::cli
