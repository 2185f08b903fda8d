#pragma once
// The run state: one plain record that the run, the parameter readers
// and the actions share for the length of one run. What a single step
// needs (an open file, the keys typed) is that step's own.
#include <cstdint>
#include <string>

#include "text/words.h"

namespace veldra {

// Directories with their separator (the host's), to go in front of a file spec, reversed.
struct SpecFront {
  std::string reversed;
};

struct RunState {
  std::int16_t exitStatus = 0;

  std::string commandTail;
  long wordCount = 0;
  long wordsLeft = 0;
  long nextWord = 1;
  WordCursor wordCursor;  // where the last word taken ended

  std::string action;
  std::string parameterText;

  // Each directory that LOG, PCBOARD or CHANGE reads goes in front of its
  // file spec, in front of the directories before it. They are kept here, last
  // read last and every byte reversed, until the keyword loop is done:
  // putting each in at once would copy the whole file spec once per directory.
  SpecFront logSpecFront;
  SpecFront boardSpecFront;

  std::string boardSpec = "PCBOARD.DAT";
  std::string pcboardDirectory;
  std::string logSpec = "TAVRIKON.LOG";
  std::string logDirectory;
  std::string nodeLabel;

  std::int16_t pollInterval = 2;
  std::int16_t minutes = 0;
  std::int16_t pollBudget = 0;
  std::int16_t sysopPollBudget = 0;
  std::int16_t numberOfNodes = 0;

  // The program's copies of the two coordination cells.
  std::int16_t flagCopy = 0;
  std::int16_t countCopy = 0;

  std::int16_t movingRow = 1;
};

}  // namespace veldra
