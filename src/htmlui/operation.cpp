#include "htmlui/operation.h"

#include <iterator>
#include <utility>

namespace launchweave::htmlui {

ScriptArgs::ScriptArgs(const platform::DispParams& params, bool result_wanted)
    : result_wanted_(result_wanted) {
  // The bridge delivers arguments reversed: the last script parameter comes first.
  args_.reserve(params.args.size());
  for (auto it = params.args.rbegin(); it != params.args.rend(); ++it) args_.push_back(&*it);
}

void Append(OperationTable& table, OperationTable more) {
  table.insert(table.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

}  // namespace launchweave::htmlui
