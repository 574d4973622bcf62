# The front end (frontend/): TypeScript, Vite and Preact, built by npm into
# <build>/frontend/dist, which the asset packer turns into the executable's
# asset table. `npm ci` runs when the lock file changed (its stamp lives in
# node_modules, so a removed node_modules installs again); `npm run build`
# when a source of the front end changed.
#
# PYRROX_FRONTEND_DIST: a front-end folder built elsewhere to embed instead;
# empty (the default) builds frontend/ here.
#
# PYRROX_FRONTEND=OFF: a tree without the front end, for builds whose programs
# read no asset (the fuzz build): it needs neither node nor npm and fetches
# nothing; the client embeds a one-page folder saying that the interface is not
# available in this build, and the front end's tests are not registered.
option(PYRROX_FRONTEND "Build the front end with npm and embed it (OFF: embed a page saying it is not built)" ON)
set(PYRROX_FRONTEND_DIST "" CACHE PATH "Built front-end folder to embed (empty: build frontend/ with npm)")
# Trees configured before the front end was built here named the one-page
# stand-in folder, which no longer exists.
if(PYRROX_FRONTEND_DIST MATCHES "tools/asset_pack/interface_not_built/?$")
  set(PYRROX_FRONTEND_DIST "" CACHE PATH "Built front-end folder to embed (empty: build frontend/ with npm)" FORCE)
endif()

set(PYRROX_FRONTEND_SOURCE_DIR ${PROJECT_SOURCE_DIR}/frontend)

if(NOT PYRROX_FRONTEND)
  set(PYRROX_FRONTEND_DIST_DIR ${PROJECT_SOURCE_DIR}/tools/asset_pack/front_end_not_built)
  set(PYRROX_FRONTEND_BUILT OFF)
  set(PYRROX_FRONTEND_PACK_OPTIONS)
  add_custom_target(frontend_dist)
  file(WRITE ${CMAKE_BINARY_DIR}/frontend/embedded-folder.txt "${PYRROX_FRONTEND_DIST_DIR}")
  return()
endif()

# node 20.19 or newer and npm: the front end's build and its tests need both.
find_program(PYRROX_NODE node)
find_program(PYRROX_NPM npm)
set(PYRROX_NODE_VERSION "")
if(PYRROX_NODE)
  execute_process(COMMAND ${PYRROX_NODE} --version OUTPUT_VARIABLE PYRROX_NODE_VERSION
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "^v" "" PYRROX_NODE_VERSION "${PYRROX_NODE_VERSION}")
endif()
if(NOT PYRROX_NODE OR NOT PYRROX_NPM OR PYRROX_NODE_VERSION VERSION_LESS 20.19)
  message(FATAL_ERROR "The front end needs node 20.19 or newer and npm (found node "
    "'${PYRROX_NODE_VERSION}' at '${PYRROX_NODE}', npm at '${PYRROX_NPM}'); scripts/setup checks for them")
endif()

set(npm_stamp ${PYRROX_FRONTEND_SOURCE_DIR}/node_modules/.pyrrox-npm-ci.stamp)
add_custom_command(OUTPUT ${npm_stamp}
  COMMAND ${PYRROX_NPM} ci --no-audit --no-fund --prefer-offline --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${npm_stamp}
  WORKING_DIRECTORY ${PYRROX_FRONTEND_SOURCE_DIR}
  DEPENDS ${PYRROX_FRONTEND_SOURCE_DIR}/package-lock.json ${PYRROX_FRONTEND_SOURCE_DIR}/package.json
  COMMENT "Installing the front end's packages (npm ci)"
  VERBATIM)

# Always, for the front end's tests too.
add_custom_target(frontend_packages ALL DEPENDS ${npm_stamp})

if(PYRROX_FRONTEND_DIST STREQUAL "")
  set(PYRROX_FRONTEND_DIST_DIR ${CMAKE_BINARY_DIR}/frontend/dist)
  set(PYRROX_FRONTEND_BUILT ON)

  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${PYRROX_FRONTEND_SOURCE_DIR}/src/* ${PYRROX_FRONTEND_SOURCE_DIR}/public/*)
  set(PYRROX_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend/dist.stamp)
  # Browser preview calls the service at the build's address
  # (PYRROX_API_BASE_URL); the header's search button opens the first public
  # site (the search site); the diagnostics page offers the validation target
  # labels (PYRROX_VALIDATION_TARGET_LABELS). A changed setting builds the
  # front end again.
  list(GET PYRROX_PUBLIC_SITE_ORIGINS 0 frontend_search_site)
  set(frontend_settings ${CMAKE_BINARY_DIR}/frontend/build-settings.txt)
  file(CONFIGURE OUTPUT ${frontend_settings}
    CONTENT "PYRROX_API_BASE_URL=${PYRROX_API_BASE_URL}\nPYRROX_SEARCH_SITE_URL=${frontend_search_site}\nPYRROX_VALIDATION_TARGET_LABELS=${PYRROX_VALIDATION_TARGET_LABELS_TEXT}\n")
  add_custom_command(OUTPUT ${PYRROX_FRONTEND_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env PYRROX_FRONTEND_OUT=${PYRROX_FRONTEND_DIST_DIR}
      PYRROX_API_BASE_URL=${PYRROX_API_BASE_URL} PYRROX_SEARCH_SITE_URL=${frontend_search_site}
      PYRROX_VALIDATION_TARGET_LABELS=${PYRROX_VALIDATION_TARGET_LABELS_TEXT}
      ${PYRROX_NPM} run build --silent -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${PYRROX_FRONTEND_STAMP}
    WORKING_DIRECTORY ${PYRROX_FRONTEND_SOURCE_DIR}
    DEPENDS ${npm_stamp} ${frontend_sources}
      ${PYRROX_FRONTEND_SOURCE_DIR}/index.html ${PYRROX_FRONTEND_SOURCE_DIR}/document-viewer.html
      ${PYRROX_FRONTEND_SOURCE_DIR}/vite.config.ts
      ${PYRROX_FRONTEND_SOURCE_DIR}/tsconfig.json ${frontend_settings}
    COMMENT "Building the front end (npm run build)"
    VERBATIM)
  add_custom_target(frontend_dist DEPENDS ${PYRROX_FRONTEND_STAMP})
  set(PYRROX_FRONTEND_PACK_OPTIONS BUILT DEPENDS ${PYRROX_FRONTEND_STAMP})
else()
  cmake_path(ABSOLUTE_PATH PYRROX_FRONTEND_DIST BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" NORMALIZE
    OUTPUT_VARIABLE PYRROX_FRONTEND_DIST_DIR)
  if(NOT IS_DIRECTORY "${PYRROX_FRONTEND_DIST_DIR}")
    message(FATAL_ERROR "PYRROX_FRONTEND_DIST must name a folder: ${PYRROX_FRONTEND_DIST}")
  endif()
  set(PYRROX_FRONTEND_BUILT OFF)
  set(PYRROX_FRONTEND_PACK_OPTIONS)
  add_custom_target(frontend_dist)
endif()

# Where the tests find the folder the client embeds.
file(WRITE ${CMAKE_BINARY_DIR}/frontend/embedded-folder.txt "${PYRROX_FRONTEND_DIST_DIR}")
