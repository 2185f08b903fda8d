// veldra_make_log: an event log of about BYTES bytes for the veldractl
// figures, written fast: nights of three nodes, one an hour, each as the
// nodes write it (twelve lines), from 01-01-2000 on.
//
//   veldra_make_log BYTES FILE
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Date {
  int year = 2000, month = 1, day = 1;
  // February's limit grows by one in a leap year, the bool counting as 1: from 28 February 2000,
  // day 29 is not over 28 + 1 and stays; the next call makes 30 and rolls to 1 March.
  void next() {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (++day > kDays[month - 1] + (month == 2 && leap)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: veldra_make_log BYTES FILE\n");
    return 2;
  }
  const long long want = std::atoll(argv[1]);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  // Static, as the stream uses it until fclose and a megabyte is much for the stack; setvbuf must
  // come before the first write.
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  struct Step {
    int node, minute, second;
    const char* message;
  };
  // Rows stand in time order and carry no hour, which the loop below supplies.
  const Step night[] = {
      {1, 0, 0, "Node Down Counter Updated"},    {1, 0, 0, "Waiting for Secondary Nodes"},
      {2, 0, 3, "Node Down Counter Updated"},    {2, 0, 3, "Waiting for Event StartUp"},
      {3, 0, 8, "Node Down Counter Updated"},    {3, 0, 8, "Waiting for Event StartUp"},
      {1, 0, 10, "Event Started"},               {2, 0, 11, "Waiting for Event Completion"},
      {3, 0, 12, "Waiting for Event Completion"}, {1, 14, 10, "Event Ended"},
      {2, 14, 11, "Event Completion Detected"},  {3, 14, 12, "Event Completion Detected"},
  };
  Date date;
  long long written = 0;
  // The size is tested only between nights, so the last night is whole and the file may pass
  // BYTES; zero gives an empty file.
  for (int hour = 0; written < want; hour = (hour + 1) % 24) {
    for (const Step& s : night) {
      const int n = std::fprintf(f, "%02d-%02d-%04d %02d:%02d:%02d Node %d - %s\r\n", date.month, date.day, date.year,
                                 hour, s.minute, s.second, s.node, s.message);
      written += n;
    }
    if (hour == 23) date.next();
  }
  // Closing flushes the last buffered lines, so a failure there still gives status 1.
  return std::fclose(f) == 0 ? 0 : 1;
}
