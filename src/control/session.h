// What the interactive start-up and a batch run share: the positional arguments, the opening of
// the named sequence with its default script, the compare file of --compare, and the console
// prompt that runs until a sequence is open (also when a console line in the event loop left
// none open).
#pragma once

#include <cstdio>
#include <string>

#include "control/options.h"
#include "model/geometry.h"
#include "model/viewer_state.h"
#include "present/opening.h"

// Prompts on the console until a sequence is open. Returns false when standard input ended
// first (a message has then been printed).
bool prompt_until_sequence_open(ViewerState& vs);

// The positional arguments: the sequence path, the luma size ("%dx%d", the x in either case when
// the command line started with an option) and the format code ("%d"), each optional. Returns
// false after printing the message of the first that does not parse on `messages`.
bool read_positional_arguments(ViewerState& vs, int count, char** args, SizeLetter letter,
                               std::FILE* messages);

// Opens the sequence named by slot_name[0] and chooses the default start-up script: the
// sequence path followed by ".cfg" when that file exists, "kelo.cfg" otherwise.
void open_named_sequence(ViewerState& vs);

// Attaches the file of --compare as the compare sequence, in the size and format of
// --compare-size and --compare-format where given; false after a message.
bool attach_compare_option(ViewerState& vs, const std::string& path,
                           const CompareFormatGiven& given);

// True when the command line names the standard input ("-", /dev/stdin) as the main or the
// compare sequence.
bool names_standard_input_sequence(const StartOptions& options, int count, char** args);

// Standard input becomes /dev/null: the commands, the console and the programs kelo starts read
// nothing from it (a sequence read from it has a stream of its own).
void stop_reading_standard_input();
