#include "config/configreport.h"

#include <vector>

#include "common/outputfile.h"
#include "config/configbuilder.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"

void ConfigReport::print(std::ostream& os, const FPMPCConfig& config) {
  ParameterTable::writeReport(os, config, ConfigBuilder::beyondValueList(config));
  config.getProcess().writeReport(os);
}

void ConfigReport::printValueList(std::ostream& os, const FPMPCConfig& config) {
  ParameterTable::writeValueList(os, config, ConfigBuilder::beyondValueList(config));
}

void ConfigReport::write(const FPMPCConfig& config) {
  const std::vector<const Parameter*> differences = ConfigBuilder::beyondValueList(config);
  {
    OutputFile detailed(config.outputPath(detailedReportFileName));
    ParameterTable::writeReport(detailed.stream(), config, differences);
    config.getProcess().writeReport(detailed.stream());
    detailed.close();
  }
  OutputFile file(config.outputPath(valueListFileName));
  ParameterTable::writeValueList(file.stream(), config, differences);
  config.getProcess().writeValueLines(file.stream());
  file.close();
}
