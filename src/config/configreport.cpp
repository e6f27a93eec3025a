/*
 * Writes a parameter set as a detailed report and as a value list, each followed by the lines of
 * its process entries. Both ask beyondValueList which parameters need more than the rounded list.
 */
#include "config/configreport.h"

#include "common/outputfile.h"
#include "config/configbuilder.h"
#include "config/fpmpcconfig.h"
#include "config/parametertable.h"

void ConfigReport::print(std::ostream& os, const FPMPCConfig& config) {
  ParameterTable::writeReport(os, config, ConfigBuilder::beyondValueList(config));
  config.getProcess().writeReport(os, config.getDimension());
}

void ConfigReport::printValueList(std::ostream& os, const FPMPCConfig& config) {
  ParameterTable::writeValueList(os, config, ConfigBuilder::beyondValueList(config));
  config.getProcess().writeValueLines(os);
}

void ConfigReport::write(const FPMPCConfig& config) {
  {
    // The block ends this file's lifetime before config.txt is opened.
    OutputFile detailed(config.outputPath(detailedReportFileName));
    print(detailed.stream(), config);
    detailed.close();
  }
  OutputFile file(config.outputPath(valueListFileName));
  printValueList(file.stream(), config);
  file.close();
}
