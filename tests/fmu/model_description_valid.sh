#!/bin/sh
# modelDescription.xml against the FMI 2.0 schema, with xmllint. The schema's
# folder is $MARVEK_FMI2_SCHEMA_DIR where it is set, else the configured one
# (shared/fmi2-schema beside the project); without a schema the test is
# skipped (77) and says where it looked.
#   model_description_valid.sh XMLLINT CONFIGURED_SCHEMA_DIR MODEL_DESCRIPTION
xmllint=$1 configured=$2 description=$3
if [ -n "${MARVEK_FMI2_SCHEMA_DIR:-}" ]; then
  if [ ! -f "$MARVEK_FMI2_SCHEMA_DIR/fmi2ModelDescription.xsd" ]; then
    echo "MARVEK_FMI2_SCHEMA_DIR=$MARVEK_FMI2_SCHEMA_DIR holds no fmi2ModelDescription.xsd"
    exit 1
  fi
  schema=$MARVEK_FMI2_SCHEMA_DIR
elif [ -f "$configured/fmi2ModelDescription.xsd" ]; then
  schema=$configured
else
  echo "skipped: no FMI 2.0 schema in $configured; set MARVEK_FMI2_SCHEMA_DIR to the folder of fmi2ModelDescription.xsd and the files it includes"
  exit 77
fi
exec "$xmllint" --noout --schema "$schema/fmi2ModelDescription.xsd" "$description"
