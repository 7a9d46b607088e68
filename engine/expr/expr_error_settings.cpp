#include "engine/expr/expr_error_settings.h"

#include "engine/core/data_engine.h"
#include "engine/core/engine_instance.h"

namespace nimbra {

void ExprErrorSettings::RaiseInContext(int32_t Line, int32_t Column,
                                       std::string_view Message) const {
  GlobalEngineInstance().Handle().RaiseError(
      FErrorCode, {.DatabaseName = FErrorDBName, .TableName = FErrorTableName,
                   .Message = std::string(Message) + " in " + FErrorContext, .Line = Line,
                   .Column = Column});
}

}  // namespace nimbra
