/* The Yexa type and object library, libyobject-2.0: the type registry,
 * values, parameter specs, boxed and enumeration types, closures and
 * marshallers, objects with properties, and signals. */
#ifndef YEXA_OBJECT_H
#define YEXA_OBJECT_H

#include <yexa.h>
#include <yobject/ytype.h>
#include <yobject/yvalue.h>
#include <yobject/yparam.h>
#include <yobject/yboxed.h>
#include <yobject/yenums.h>
#include <yobject/yclosure.h>
#include <yobject/ymarshal.h>
#include <yobject/yobject.h>
#include <yobject/ysignal.h>

#endif
