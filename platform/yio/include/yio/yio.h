/* The Yexa I/O library, libyio-2.0: resources, D-Bus, settings, modules. */
#ifndef YIO_H
#define YIO_H

#include <yexa.h>
#include <yexa-object.h>
#include <yio/yioerror.h>
#include <yio/yresource.h>
#include <yio/yiomodule.h>
#include <yio/ydbus.h>
#include <yio/ysettings.h>
#include <yio/yappinfo.h>

#endif
