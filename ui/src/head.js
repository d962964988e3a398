(function () {
  'use strict';

