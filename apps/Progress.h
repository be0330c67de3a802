#ifndef APPS_PROGRESS_H
#define APPS_PROGRESS_H

#include <iostream>
#include <string>

namespace OrvexApp {

/// A progress bar on one terminal line, redrawn when the shown percentage
/// changes; silent when not enabled (for example when output is not a terminal).
///
/// Threads: not synchronised; used by one thread at a time (the job steps it
/// as it takes each event's results, one event at a time).
class Progress {
public:
  Progress(std::string label, int total, bool enabled) : _label(std::move(label)), _total(total), _enabled(enabled) {}

  void step() {
    ++_done;
    if (!_enabled) return;
    const int percent = _total > 0 ? 100 * _done / _total : 100;
    if (percent == _shown) return;
    _shown = percent;
    const int width = 40;
    const int filled = width * percent / 100;
    std::cout << "\r" << _label << " [" << std::string(std::size_t(filled), '#')
              << std::string(std::size_t(width - filled), ' ') << "] " << percent << " % (" << _done << "/" << _total
              << " events)" << std::flush;
  }

  void finish() {
    if (_enabled && _shown >= 0) std::cout << "\n";
  }

private:
  std::string _label;
  int _total;
  bool _enabled;
  int _done = 0;
  int _shown = -1;
};

}  // namespace OrvexApp

#endif
