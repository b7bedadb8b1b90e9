#include "zemble/config/ignore_defaults.hpp"

namespace zemble::config {

// One section per kind of project; a pattern may stand in more than one section.
const std::string_view IGNORE_DEFAULTS = R"IGN(
# Zemble
.zemble/
.zemblerc
.zembleignore

# Version Control System
.git/
.svn/
.hg/

# IDE and editor configurations
.vscode/
.idea/
*.sublime-*
.atom/
.eclipse/
.settings/
nbproject/
.vs/
*.swp
*~
.DS_Store
Thumbs.db
ehthumbs.db
Desktop.ini
.Spotlight-V100
.Trashes/
$RECYCLE.BIN/

# Dependencies and package managers
node_modules/
bower_components/
vendor/
jspm_packages/
package-lock.json
yarn.lock
pnpm-lock.yaml
.pnpm-store/
.yarn/
.pnp.*
Gemfile.lock
composer.lock
poetry.lock
pdm.lock
Cargo.lock
.cargo/
go.sum
go.work
go.work.sum

# Build outputs and artifacts
dist/
build/
out/
target/
bin/
obj/
lib/
.parcel-cache/
.cache-loader/
.serverless/
.terraform/
*.dll
*.exe
*.o
*.obj
*.so
*.dylib
*.class
*.jar
*.nupkg
*.lib
*.pdb
*.ilk
*.idb

# Temporary files
tmp/
temp/
.temp/
.tmp/
.cache/
.sass-cache/
*.log
logs/
npm-debug.log*
yarn-debug.log*
yarn-error.log*
lerna-debug.log*
*.bak
*.orig
*.tmp

# Environment and configuration
.env
.env.local
.env.development.local
.env.test.local
.env.production.local
.env.*
config.local.js
*.local.json
*.pem
*.key
*.crt
*.p12
.npmrc
.yarnrc
.config/

# Testing and coverage
coverage/
.nyc_output/
.jest/
.cypress/
*.lcov
.pytest_cache/
.hypothesis/
.tox/
.nox/
.coverage
*.cover
junit.xml
test-results/
reports/

# Documentation
docs/
_site/
.docusaurus/
.next/
.nuxt/

# Mobile development
.gradle/
.android/
.ios/
Pods/
xcuserdata/
*.pbxuser
*.xcworkspace
.expo/
.cordova/
.ionic/
.flutter-plugins
.flutter-plugins-dependencies
.dart_tool/

# TypeScript / JavaScript
*.tsbuildinfo
.eslintcache
.vite/
.storybook-out/
.playwright/

# Python specific
__pycache__/
*.py[cod]
*$py.class
.Python
env/
venv/
ENV/
.venv/
*.egg-info/
.installed.cfg
*.egg
.ruff_cache/
.mypy_cache/
.ipynb_checkpoints/

# Ruby specific
.bundle/
.rbenv/
.ruby-version
.yardoc/
_yardoc/
.rspec

# Java specific
.m2/
.classpath
.project
.gradletasknamecache/

# PHP specific
*.phar
.phpunit.result.cache

# Perl specific
blib/
.perl5/
*.bs

# Rust specific
target/
Cargo.lock
.cargo/

# Go specific
*.test
go.sum
go.work
go.work.sum

# Haskell specific
dist-newstyle/
.stack-work/
cabal.project.local

# Scala / Kotlin
.metals/

# Elixir / Erlang
_build/
deps/
*.beam

# R / Data Science
.Rhistory
.RData
.Rproj.user/

# ML / AI / Data Science
.dvc/
mlruns/
wandb/
.sage/

# Game Development
*.unityproj
*.sln
*.uproject
*.uasset
*.umap
.godot/
.import/

# Containers / Cloud
.docker/
Dockerfile.*
docker-compose.override.yml
.vagrant/
.devcontainer/
.kube/
.helm/
chart.lock

# Database and local storage
*.sqlite
*.sqlite3
*.db
*.mdb
*.accdb
*.sql
*.bak
*.dmp
*.dat
dump.rdb
*.fdb
*.ibd
*.frm
*.myd
*.myi

# -------------------------------
# BINARY FILES
# -------------------------------

# Executables & Installers
*.exe
*.dll
*.so
*.dylib
*.bin
*.out
*.app
*.msi
*.apk
*.ipa
*.deb
*.rpm
*.pkg
*.iso
*.img
*.dmg
*.msm
*.msix

# Compiled Objects
*.o
*.obj
*.elf
*.a
*.lib
*.lo
*.lai
*.idb
*.pdb
*.ilk

# Archives / Compressed
*.zip
*.tar
*.tar.gz
*.tgz
*.tar.bz2
*.tbz2
*.tar.xz
*.txz
*.7z
*.rar
*.gz
*.bz2
*.xz
*.lz
*.lzma
*.zst
*.cab

# Images
*.png
*.jpg
*.jpeg
*.gif
*.bmp
*.tif
*.tiff
*.ico
*.icns
*.webp
*.heic
*.heif
*.raw
*.cr2
*.nef
*.orf
*.sr2

# Video
*.mp4
*.m4v
*.mov
*.avi
*.wmv
*.flv
*.mkv
*.webm
*.mpeg
*.mpg
*.3gp

# Audio
*.mp3
*.wav
*.flac
*.aac
*.ogg
*.oga
*.m4a
*.wma
*.aiff
*.au

# Documents (binary formats)
*.pdf
*.doc
*.docx
*.xls
*.xlsx
*.ppt
*.pptx
*.odt
*.ods
*.odp
*.rtf

# Game Assets
*.uasset
*.umap
*.unitypackage
*.pak
*.wad
*.bsp
*.gcf
*.vpk
*.bank

# Design / CAD / 3D
*.psd
*.ai
*.eps
*.indd
*.sketch
*.fig
*.blend
*.fbx
*.obj
*.stl
*.3ds
*.dae
*.max

# Fonts
*.ttf
*.otf
*.woff
*.woff2
*.eot

# Certificates / Keys
*.p12
*.pfx
*.cer
*.der
*.crt
*.key
)IGN";

}  // namespace zemble::config
