// make_manpage README OUT: writes the man page kelo.1 from the option table that --help prints
// and from the README's table of commands, so that the page says what the program and the
// README say. Run by the build; installed with kelo.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/options.h"

namespace {

// Markdown `code` as bold, escaped pipes as pipes, the rest as roff reads it literally (as
// man_roff_text, with the bold switches kept).
std::string roff_of_markdown(const std::string& cell) {
  std::string out;
  bool bold = false;
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '`') {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '|') {
      out += '|';
      ++i;
    } else {
      out += cell[i] == '\\' ? "\\e" : cell[i] == '-' ? "\\-" : std::string(1, cell[i]);
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out + (bold ? "\\fR" : "");
}

// The cells of a Markdown table row "| a | b |", pipes escaped as "\|" kept inside cells.
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += "\\|";
      ++i;
    } else if (row[i] == '|') {
      const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The rows of the README's table headed "| command | what it does |" as man paragraphs.
std::string command_paragraphs(std::istream& readme, int& rows) {
  std::string text, line;
  bool in_table = false;
  rows = 0;
  while (std::getline(readme, line)) {
    if (line == "| command | what it does |") {
      in_table = true;
      continue;
    }
    if (!in_table || line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    const std::vector<std::string> cells = cells_of(line);
    if (cells.size() < 2) continue;
    text += ".TP\n" + roff_of_markdown(cells[0]) + "\n" + roff_of_markdown(cells[1]) + "\n";
    ++rows;
  }
  return text;
}

// A part of the --help text: from the line that starts with `from` up to the next empty line.
std::string help_paragraph(const std::string& from) {
  const std::string help = options_help_text();
  const size_t start = help.find("\n" + from);
  if (start == std::string::npos) return "";
  const size_t end = help.find("\n\n", start + 1);
  std::string text = help.substr(start + 1 + from.size(), end - start - 1 - from.size());
  return man_roff_text(text.substr(text.find_first_not_of(" \n")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_manpage README.md kelo.1\n");
    return 2;
  }
  std::ifstream readme(argv[1]);
  if (!readme) {
    std::fprintf(stderr, "make_manpage: %s cannot be read\n", argv[1]);
    return 1;
  }
  int rows = 0;
  const std::string commands = command_paragraphs(readme, rows);
  if (rows == 0) {
    std::fprintf(stderr, "make_manpage: %s has no table \"| command | what it does |\"\n", argv[1]);
    return 1;
  }
  std::string version = version_text();
  version.pop_back();
  std::ostringstream page;
  page << ".TH KELO 1 \"\" \"" << man_roff_text(version) << "\" \"User Commands\"\n"
       << ".SH NAME\nkelo \\- view and compare raw YUV sequences\n"
       << ".SH SYNOPSIS\n\\fBkelo\\fR [\\fIoptions\\fR] [\\fB\\-\\-\\fR] \\fIfilename\\fR "
          "[\\fIwidth\\fBx\\fIheight\\fR [\\fIformat\\fR]]\n"
       << ".SH DESCRIPTION\nkelo shows a raw YUV or Y4M sequence in a window and compares it "
          "frame by frame with a second one: difference pictures, the first differing frame "
          "of each plane, PSNR, MSE, SSIM and the IDM measures with running averages. With "
          "\\fB\\-\\-batch\\fR it measures a pair without a window and ends with a status a "
          "script can trust.\n"
       << ".SH OPTIONS\n"
       << options_man_text() << ".SH COMMANDS\n"
       << "Start-up scripts, the console and the menu file speak one command language; "
          "\\fBhelp\\fR lists the original commands. The commands added since:\n"
       << commands << ".SH \"EXIT STATUS\"\n"
       << help_paragraph("Exit status:") << "\n"
       << ".SH \"SEE ALSO\"\nREADME.md of the kelo sources: the batch run, the log formats, "
          "the keys and every command.\n";
  std::ofstream out(argv[2]);
  out << page.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_manpage: %s not written\n", argv[2]);
    return 1;
  }
  return 0;
}
